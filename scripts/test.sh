#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (benchmarks excluded).
#
#   scripts/test.sh [CTEST ARGS...]                    the normal build (build/), every test
#   scripts/test.sh --sanitize address [CTEST ARGS...] ASan+UBSan build (build-asan/), the tests
#                                                      that need no browser
#   scripts/test.sh --sanitize address --ci-part       the same over the part CI affords (label asan_ci)
#   scripts/test.sh --sanitize thread [CTEST ARGS...]  TSan build (build-tsan/), the tests of the
#                                                      threads that do not run through Qt (label tsan)
# CTEST ARGS narrow or widen the choice (e.g. -R outbox).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

mode=""
ci_part=0
if [ "${1:-}" = "--sanitize" ]; then
  mode="${2:-}"
  shift 2 || { echo "usage: $0 --sanitize address|thread [--ci-part] [ctest args]" >&2; exit 2; }
  if [ "$mode" = address ] && [ "${1:-}" = "--ci-part" ]; then
    ci_part=1
    shift
  fi
fi

bash scripts/install-deps.sh

# A virtual display for the tests that open real windows; widget tests use the offscreen platform.
run_ctest() {
  local dir="$1"; shift
  xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$dir" --output-on-failure -j2 "$@"
}

case "$mode" in
  "")
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j2
    run_ctest build -LE bench "$@"
    ;;
  address|thread)
    dir="build-asan"; [ "$mode" = thread ] && dir="build-tsan"
    # QX_HARDENING=OFF: release hardening flags stay out of sanitizer builds.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE="$mode" -DQX_HARDENING=OFF
    if [ "$mode" = thread ]; then
      cmake --build "$dir" -j2 --target qx_tsan_tests
    elif [ "$ci_part" = 1 ]; then
      cmake --build "$dir" -j2 --target qx_asan_ci_tests
    else
      cmake --build "$dir" -j2
    fi
    supp="$here/tests/sanitizers"
    if [ "$mode" = address ]; then
      export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1"
      export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"
      if [ "$ci_part" = 1 ]; then
        run_ctest "$dir" -L asan_ci -LE bench "$@"
      else
        run_ctest "$dir" -LE 'bench|browser' "$@"
      fi
    else
      # die_after_fork=0: a browser's guard is forked from the threaded program and makes only
      # async-signal-safe calls before it forks and executes ChromeDriver; TSan cannot tell. The run's
      # threads start no program through QProcess: TSan takes Qt's vfork-style clone() for a fork
      # and stops seeing that thread, and every thread started later, without a word.
      export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
      run_ctest "$dir" -L tsan -LE bench "$@"
    fi
    ;;
  *)
    echo "usage: $0 [--sanitize address|thread] [ctest args]" >&2
    exit 2
    ;;
esac
