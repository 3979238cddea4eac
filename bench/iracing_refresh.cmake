# One iRacing updater refresh, one get_telemetry call and the standings reply on a synthetic page.
vantorel_bench(bench_iracing_refresh SOURCES ${CMAKE_CURRENT_LIST_DIR}/iracing_refresh.cpp
  LIBS sim_bridge_testing dashvane_iracing_fixture)
