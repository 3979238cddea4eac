# The bridge core's per-tick work: a getter through both locks and its JSON text, the standings
# reply of a full grid, the simulator list, and the tasklist stand-in.
vantorel_bench(bench_bridge_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_core.cpp LIBS sim_bridge)
target_include_directories(bench_bridge_core PRIVATE ${PROJECT_SOURCE_DIR}/packages/sim-bridge/tests)
