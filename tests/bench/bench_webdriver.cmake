qx_add_gtest(NAME bench_webdriver SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_webdriver.cpp
             LIBS qx_harvest_test_support BROWSER SINGLE LABELS bench TIMEOUT 600)
