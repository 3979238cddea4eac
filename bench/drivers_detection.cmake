vantorel_bench(bench_drivers_detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/drivers_detection.cpp ${PROJECT_SOURCE_DIR}/src/driver_setup/driver_detection.cpp
  LIBS platform)
target_include_directories(bench_drivers_detection PRIVATE ${PROJECT_SOURCE_DIR}/src)
