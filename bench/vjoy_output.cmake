# One polling pass's output step, 8 axes and 32 buttons, into the memory backend of our
# libvJoyInterface.so.
vantorel_bench(bench_vjoy_output SOURCES ${CMAKE_CURRENT_LIST_DIR}/vjoy_output.cpp LIBS vantorel_vjoy_controller)
add_dependencies(bench_vjoy_output vJoyInterface)
vantorel_built_path(bench_vjoy_output VJOY_LIBRARY_FILE $<TARGET_FILE:vJoyInterface>)
# The benchmark replaces the global operator new and delete with malloc and free to count
# allocations; GCC takes the inlined pair for a mismatched one.
target_compile_options(bench_vjoy_output PRIVATE -Wno-mismatched-new-delete)
