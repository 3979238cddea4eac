vantorel_bench(bench_store_recording SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_recording.cpp
               LIBS session_store session_store_fixture)
