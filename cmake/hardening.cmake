# The distribution's hardening for release builds, as Debian's dpkg-buildflags gives them with
# hardening=+all: fortified C library calls, stack protector, format checks, full RELRO with
# immediate binding, position-independent executables. Debug builds go without (_FORTIFY_SOURCE
# needs optimisation), and so do sanitizer and fuzzing builds, whose instrumentation they would
# only disturb.
option(QX_HARDENING "Release hardening flags (off in sanitizer and fuzzing builds)" ON)

if(QX_HARDENING AND NOT QX_SANITIZE AND NOT QX_FUZZ)
  set(qx_release $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options(
    "$<${qx_release}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    "$<${qx_release}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
  add_link_options("$<${qx_release}:LINKER:-z,relro,-z,now>")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  message(STATUS "Release hardening: on")
endif()
