vantorel_bench(bench_shell_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_startup.cpp LIBS shell_testing)
target_compile_definitions(bench_shell_startup PRIVATE VANTOREL_BINARY="$<TARGET_FILE:vantorel>")
add_dependencies(bench_shell_startup vantorel)
