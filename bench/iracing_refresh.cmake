# One iRacing updater refresh and one get_telemetry call on a synthetic page.
vantorel_bench(bench_iracing_refresh SOURCES ${CMAKE_CURRENT_LIST_DIR}/iracing_refresh.cpp
  LIBS sim_bridge dashvane_iracing_fixture)
