qx_add_gtest(NAME bench_harvest SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_harvest.cpp
             LIBS qx_harvest_test_support BROWSER SINGLE LABELS bench TIMEOUT 900)
qx_add_gtest(NAME bench_console_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_console_walk.cpp
             LIBS qx_harvest_test_support BROWSER SINGLE LABELS bench TIMEOUT 900)
