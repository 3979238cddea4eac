vantorel_bench(bench_lmu_getters SOURCES ${CMAKE_CURRENT_LIST_DIR}/lmu_getters.cpp LIBS sim_bridge_testing GTest::gtest)
