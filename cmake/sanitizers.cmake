# Sanitizer builds: QX_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer) or
# QX_SANITIZE=thread (ThreadSanitizer). Each lives in a build folder of its own (scripts/test.sh
# --sanitize MODE). Release hardening is off in them: _FORTIFY_SOURCE and friends change the code
# the sanitizers instrument and report nothing they would not.
set(QX_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan+UBSan), thread (TSan) or empty")
set_property(CACHE QX_SANITIZE PROPERTY STRINGS "" address thread)

if(QX_SANITIZE)
  # Whether or not the build defines the hardening switch yet, a sanitizer build keeps it off.
  set(QX_HARDENING OFF CACHE BOOL "Release hardening flags" FORCE)
  if(QX_SANITIZE STREQUAL "address")
    set(qx_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  elseif(QX_SANITIZE STREQUAL "thread")
    set(qx_sanitize_flags -fsanitize=thread)
  else()
    message(FATAL_ERROR "QX_SANITIZE must be address or thread, not '${QX_SANITIZE}'")
  endif()
  # -O1: readable stacks at a bearable speed.
  add_compile_options(${qx_sanitize_flags} -fno-omit-frame-pointer -O1 -g)
  add_link_options(${qx_sanitize_flags})
  # GCC's flow analysis under -fsanitize=address sees libstdc++'s std::regex states (a std::function
  # inside a union) as maybe uninitialized: a known false positive of the instrumented code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  message(STATUS "Sanitizer build: ${QX_SANITIZE}")
endif()

# libFuzzer targets (fuzz/): clang only. Everything is built with the fuzzer's coverage and
# ASan+UBSan; the fuzz targets link libFuzzer's main.
option(QX_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QX_FUZZ needs clang (CXX=clang++)")
  endif()
  set(QX_HARDENING OFF CACHE BOOL "Release hardening flags" FORCE)
  set(qx_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=fuzzer-no-link ${qx_fuzz_flags} -fno-omit-frame-pointer -O1 -g)
  add_link_options(${qx_fuzz_flags})
endif()
