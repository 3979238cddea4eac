# The bridge core's per-tick work: a getter through both locks and its JSON text, the standings
# reply of a full grid, the simulator list, and the tasklist stand-in.
vantorel_bench(bench_bridge_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_core.cpp LIBS sim_bridge_testing)
