# The browsers' cost per listing, as specified and lean, 1 to 4 browsers (ctest -L bench -R bench_browsers).
qx_add_gtest(NAME bench_browsers SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_browsers.cpp ${CMAKE_CURRENT_LIST_DIR}/process_figures.cpp
             LIBS qx_app_run_support GUI BROWSER SINGLE LABELS bench TIMEOUT 3600)
add_dependencies(bench_browsers quarrix-admin quarrix-run)
