vantorel_bench(bench_shell_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_dispatch.cpp LIBS shell_testing vantorel_lib hidapi_fake)
