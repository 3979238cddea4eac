vantorel_bench(bench_store_locked SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_locked.cpp
               LIBS shell_testing vantorel_lib hidapi_fake session_store_fixture)
