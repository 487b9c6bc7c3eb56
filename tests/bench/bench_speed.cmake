qx_add_gtest(NAME bench_speed SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_speed.cpp
             LIBS qx_run qx_harvest_test_support BROWSER SINGLE LABELS bench TIMEOUT 1200)
