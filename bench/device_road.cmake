# The device road on a real kernel: the program and a bare reader on one 1 kHz uhid device, in
# the virtual machine of tests/vm (which the benchmark boots for itself).
if(TARGET vm_support)
  add_executable(bare_device_reader ${CMAKE_CURRENT_LIST_DIR}/bare_device_reader.c)
  set_target_properties(bare_device_reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  vantorel_bench(bench_device_road SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_road.cpp LIBS vm_support)
  add_dependencies(bench_device_road vantorel vJoyInterface vm_game bare_device_reader)
  vantorel_built_path(bench_device_road VANTOREL_PROGRAM $<TARGET_FILE:vantorel>)
  vantorel_built_path(bench_device_road VM_GAME $<TARGET_FILE:vm_game>)
  vantorel_built_path(bench_device_road BARE_DEVICE_READER $<TARGET_FILE:bare_device_reader>)
  vantorel_built_path(bench_device_road VM_SCRIPT ${PROJECT_SOURCE_DIR}/tests/vm/vm.sh)
  vantorel_built_path(bench_device_road BUILD_FOLDER ${CMAKE_BINARY_DIR})
endif()
