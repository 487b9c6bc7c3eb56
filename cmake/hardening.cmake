# The distribution's hardening for release builds (CMAKE_BUILD_TYPE Release or MinSizeRel, as the
# package is made), as Debian's dpkg-buildflags gives them with hardening=+all: fortified C library
# calls, stack protector, format checks, full RELRO with immediate binding, position-independent
# executables. Development builds (RelWithDebInfo, Debug) go without, and so do sanitizer and
# fuzzing builds, whose instrumentation the flags would only disturb.
option(QX_HARDENING "Release hardening flags (off in sanitizer and fuzzing builds)" ON)

set(QX_HARDENED OFF)
if(QX_HARDENING AND NOT QX_SANITIZE AND NOT QX_FUZZ AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(QX_HARDENED ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(LINKER:-z,relro,-z,now)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  message(STATUS "Release hardening: on")
endif()
