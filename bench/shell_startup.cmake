vantorel_bench(bench_shell_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_startup.cpp LIBS shell_testing)
vantorel_built_path(bench_shell_startup VANTOREL_BINARY $<TARGET_FILE:vantorel>)
add_dependencies(bench_shell_startup vantorel)
if(TARGET PkgConfig::GTK)
  # With the program's allocator switch, so that it is the same kind of view as the program's.
  add_executable(bench_bare_webkit_window ${CMAKE_CURRENT_LIST_DIR}/bare_webkit_window.cpp
                                          ${CMAKE_SOURCE_DIR}/shell/src/gtk/system_allocator.cpp)
  set_target_properties(bench_bare_webkit_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_bare_webkit_window PRIVATE PkgConfig::GTK)
  target_include_directories(bench_bare_webkit_window PRIVATE ${CMAKE_SOURCE_DIR}/shell/include)
  vantorel_built_path(bench_shell_startup VANTOREL_BARE_WINDOW $<TARGET_FILE:bench_bare_webkit_window>)
  add_dependencies(bench_shell_startup bench_bare_webkit_window)
endif()
