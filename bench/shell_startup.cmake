vantorel_bench(bench_shell_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_startup.cpp LIBS shell_testing)
vantorel_built_path(bench_shell_startup VANTOREL_BINARY $<TARGET_FILE:vantorel>)
add_dependencies(bench_shell_startup vantorel)
