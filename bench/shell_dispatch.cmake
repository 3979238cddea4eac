vantorel_bench(bench_shell_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_dispatch.cpp
               LIBS shell_testing vantorel_lib hidapi_fake session_store_fixture)
target_include_directories(bench_shell_dispatch PRIVATE ${CMAKE_SOURCE_DIR}/packages/sim-bridge/src)
