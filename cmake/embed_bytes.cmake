# Writes a C++ source that defines the constant array NAME (std::array<std::uint8_t, SIZE>,
# declared in HEADER, in namespace NAMESPACE) as the bytes of INPUT. Run at build time with
# `cmake -P`, so that a file drawn again reaches the program with the next build. A file of
# another size than SIZE fails the build: the array would silently be cut or padded.
#
#   cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DNAME=<name>
#         -DSIZE=<bytes> -P embed_bytes.cmake
foreach(arg INPUT OUTPUT HEADER NAMESPACE NAME SIZE)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "embed_bytes.cmake: -D${arg}=... is missing")
  endif()
endforeach()

file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(NOT size EQUAL SIZE)
  message(FATAL_ERROR "${INPUT} holds ${size} bytes, not the ${SIZE} that ${NAME} is")
endif()
# Sixteen bytes a line.
set(bytes "")
foreach(at RANGE 0 ${digits} 32)
  string(SUBSTRING "${hex}" ${at} 32 line)
  if(line STREQUAL "")
    break()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line "${line}")
  string(APPEND bytes "    ${line}\n")
endforeach()
# The file's name only: a path of this clone would keep a compiler cache from serving others.
get_filename_component(input_name ${INPUT} NAME)

set(text "// Generated at build time from ${input_name}; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

const std::array<std::uint8_t, ${SIZE}> ${NAME} = {
${bytes}};

}  // namespace ${NAMESPACE}
")
file(WRITE ${OUTPUT} "${text}")
