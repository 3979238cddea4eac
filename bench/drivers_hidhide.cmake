vantorel_bench(bench_drivers_hidhide SOURCES ${CMAKE_CURRENT_LIST_DIR}/drivers_hidhide.cpp LIBS vantorel_hidhide)
