vantorel_bench(bench_drivers_hidhide
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/drivers_hidhide.cpp ${PROJECT_SOURCE_DIR}/src/hidhide/hidhide_client.cpp
  LIBS platform)
target_include_directories(bench_drivers_hidhide PRIVATE ${PROJECT_SOURCE_DIR}/src)
