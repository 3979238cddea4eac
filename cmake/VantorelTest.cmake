# What every suite and benchmark shares. They keep their debug information but not GCC's variable
# tracking assignments, which nearly double the time their template-heavy sources (GoogleTest,
# JSON literals) take to compile, for better locations of optimised-out locals in a debugger. The
# code generated is the same either way; the program's own libraries keep them.
function(vantorel_test_target name)
  target_compile_options(${name} PRIVATE -fno-var-tracking-assignments)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures)
endfunction()

# vantorel_built_path(<target> <macro> <path>)
# Gives <target> the macro <macro>: <path> (a file or folder of the build or the tree, generator
# expressions allowed) relative to <target>'s own folder, for vantorel::testing::built_path
# (tests/fixtures/built_path.hpp) to find at run time.
function(vantorel_built_path target macro path)
  target_compile_definitions(${target} PRIVATE
    ${macro}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
endfunction()

# vantorel_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per suite; ctest lists its cases one by one.
function(vantorel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vantorel_test_target(${name})
  # One translation unit per suite (VantorelUnity.cmake): its files share GoogleTest's and the
  # JSON literals' templates, which each file instantiated and compiled again.
  vantorel_unity_batch(${name} 0)
  # The suites' own code (GoogleTest's macros, fixtures) compiles without optimisation, a third
  # quicker; the libraries they test keep the build type's. The sanitizer builds choose theirs.
  if(NOT VANTOREL_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests never create real uinput devices: the memory backends of vJoy and keyboard input.
  # Each case carries its suite's name as a label: `ctest -L <suite>` runs one suite.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 LABELS ${name}
               ENVIRONMENT "VANTOREL_VJOY_BACKEND=memory;VANTOREL_INPUT_BACKEND=memory")
endfunction()

# vantorel_bench(<name> SOURCES <files...> LIBS <targets...>)
function(vantorel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vantorel_test_target(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
