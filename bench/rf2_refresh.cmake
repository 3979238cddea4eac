vantorel_bench(bench_rf2_refresh SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf2_refresh.cpp LIBS dashvane_testing GTest::gtest)
