# One polling pass: a 64-byte report read from the scripted hidapi, its analysis, the output
# step on the built vJoy library's memory backend, and the PollData message sent.
vantorel_bench(bench_hid_pass SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_pass.cpp LIBS vantorel_hid hidapi_fake)
add_dependencies(bench_hid_pass vJoyInterface)
vantorel_built_path(bench_hid_pass VJOY_LIBRARY_FILE $<TARGET_FILE:vJoyInterface>)
