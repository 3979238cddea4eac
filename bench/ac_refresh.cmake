# One Assetto Corsa updater refresh and the getters' record building on synthetic pages.
vantorel_bench(bench_ac_refresh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac_refresh.cpp LIBS sim_bridge_testing)
