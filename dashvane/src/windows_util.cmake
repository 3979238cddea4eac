# dashvane/src/windows_util: named views and the Windows-1252 decoder used by every reader.
target_sources(dashvane PRIVATE ${CMAKE_CURRENT_LIST_DIR}/windows_util.cpp)

vantorel_test(dashvane_windows_util_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/windows_util_test.cpp
  LIBS dashvane)
