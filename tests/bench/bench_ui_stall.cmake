# The main window's longest UI-thread stall: start with the database down, a silent gateway, the
# history and the record export at 100,000 documents, quitting during a run.
qx_add_gtest(NAME bench_ui_stall SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ui_stall.cpp
  LIBS qx_app_run_support qx_history_test_support DATABASE GUI BROWSER SINGLE LABELS bench TIMEOUT 1500)
add_dependencies(bench_ui_stall quarrix-admin)
