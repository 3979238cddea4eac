# vantorel_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per suite; ctest lists its cases one by one.
function(vantorel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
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
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
