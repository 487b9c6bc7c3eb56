qx_add_gtest(NAME bench_history SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_history.cpp
  ${CMAKE_SOURCE_DIR}/app/record_export.cpp
  LIBS qx_history_gui qx_history_test_support Qt6::Test DATABASE GUI SINGLE LABELS bench TIMEOUT 1800)
