qx_add_gtest(NAME bench_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_console.cpp
             LIBS qx_harvest qx_console_output_readers SINGLE LABELS bench TIMEOUT 600)
