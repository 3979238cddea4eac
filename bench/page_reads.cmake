# Guarded reads of a mapped page beside a bare memcpy of the same bytes.
vantorel_bench(bench_page_reads SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_reads.cpp LIBS dashvane)
