# Reading hostile pages: time and peak memory per page up to the 2 MiB body cap.
add_executable(bench_html_text ${CMAKE_CURRENT_LIST_DIR}/bench_html_text.cpp)
target_link_libraries(bench_html_text PRIVATE qx_harvest)
add_test(NAME bench_html_text COMMAND bench_html_text)
set_tests_properties(bench_html_text PROPERTIES LABELS bench TIMEOUT 300)
