# The page's TypeScript types of the native records, made at build time from the records' JSON
# forms by a small program of the library that declares them (shell/record_typescript.hpp), and
# written to ui/generated/. The front end's build (VantorelUi.cmake) waits for them and
# type-checks the page against them, so a key the page reads that the native side no longer
# writes fails the build. A module is rewritten only when its text changed, so the page is built
# again only then.
set(VANTOREL_UI_GENERATED_DIR ${PROJECT_SOURCE_DIR}/ui/generated)

# vantorel_record_types(<program> SOURCE <.cpp> MODULE <.ts> HEADERS <targets> [INCLUDES <dirs>])
# The program reads only headers (the forms are constant tables): it takes the include folders of
# the HEADERS targets without linking them, so the page's build need not wait for their code.
function(vantorel_record_types program)
  cmake_parse_arguments(ARG "" "SOURCE;MODULE" "HEADERS;INCLUDES" ${ARGN})
  add_executable(${program} ${ARG_SOURCE})
  foreach(target ${ARG_HEADERS} shell)
    target_include_directories(${program} PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_include_directories(${program} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${program} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  set(module ${VANTOREL_UI_GENERATED_DIR}/${ARG_MODULE})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${program}.stamp)
  add_custom_command(OUTPUT ${stamp}
    BYPRODUCTS ${module}
    COMMAND ${program} ${module}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${program}
    COMMENT "Writing the page's record types (ui/generated/${ARG_MODULE})"
    VERBATIM)
  add_custom_target(${program}_module DEPENDS ${stamp})
  set_property(GLOBAL APPEND PROPERTY VANTOREL_UI_MODULES ${module})
  set_property(GLOBAL APPEND PROPERTY VANTOREL_UI_MODULE_TARGETS ${program}_module)
endfunction()
