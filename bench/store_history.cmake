vantorel_bench(bench_store_history SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_history.cpp
               LIBS session_store session_store_fixture)
target_include_directories(bench_store_history PRIVATE ${CMAKE_SOURCE_DIR}/packages/session-store/src)
