qx_add_gtest(NAME bench_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_run.cpp
             LIBS qx_app_run_support DATABASE GUI BROWSER SINGLE LABELS bench TIMEOUT 900)
add_dependencies(bench_run quarrix-admin)
