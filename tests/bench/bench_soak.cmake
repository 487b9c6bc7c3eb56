# The soak: quarrix-run with 3 browsers over 3,000+ listings (ctest -L bench -R bench_soak).
qx_add_gtest(NAME bench_soak SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_soak.cpp ${CMAKE_CURRENT_LIST_DIR}/process_figures.cpp
             LIBS qx_app_run_support GUI BROWSER SINGLE LABELS bench TIMEOUT 7200)
add_dependencies(bench_soak quarrix-admin quarrix-run)
