vantorel_bench(bench_store_queries SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_queries.cpp
               LIBS session_store session_store_fixture)
