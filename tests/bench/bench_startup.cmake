# Start-up of the desktop application: process start to shown main window, and the ALL PROVINCES list.
qx_add_gtest(NAME bench_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp
  LIBS qx_gui qx_app_test_support DATABASE GUI SINGLE LABELS bench TIMEOUT 600)
add_dependencies(bench_startup quarrix-admin)
