vantorel_bench(bench_shell_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_dispatch.cpp LIBS shell vantorel_lib Boost::boost)
target_include_directories(bench_shell_dispatch PRIVATE ${CMAKE_SOURCE_DIR}/shell/tests)
