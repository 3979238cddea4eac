vantorel_bench(bench_rf2_getters SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf2_getters.cpp LIBS sim_bridge_testing)
