qx_add_gtest(NAME bench_big SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_big.cpp ${CMAKE_CURRENT_LIST_DIR}/process_figures.cpp
             LIBS qx_app_run_support DATABASE GUI BROWSER SINGLE LABELS bench TIMEOUT 1500)
add_dependencies(bench_big quarrix-admin)
