# The driver look-up by name at 400, 4,000 and 40,000 drivers met, beside a bare indexed query.
vantorel_bench(bench_store_drivers SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_drivers.cpp
               LIBS session_store session_store_fixture SQLite::SQLite3)
