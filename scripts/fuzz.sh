#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan+UBSan) into build-fuzz/ and runs each for a bounded
# time, starting from its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 s each, every target
#
# New inputs that widen coverage go to build-fuzz/corpus/<target>/ (kept between runs); a crash,
# a leak or a hang (an input that runs longer than 10 s) is written to build-fuzz/artifacts/<target>/
# and makes the script exit non-zero. Replay one with: build-fuzz/fuzz/fuzz_<target> FILE
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

seconds="${1:-60}"
[ $# -gt 0 ] && shift
targets=("$@")

# clang and its runtime libraries (libFuzzer, the sanitizers) from the distribution: only fuzzing
# needs them, so they are installed here rather than with the build's own packages.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[fuzz] apt packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQX_FUZZ=ON -DQX_HARDENING=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j2 --target qx_fuzzers

if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do
    name="$(basename "$f" .cpp)"
    targets+=("${name#fuzz_}")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
summary=()
for t in "${targets[@]}"; do
  exe="build-fuzz/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "[fuzz] no target $t" >&2; exit 2; }
  work="build-fuzz/corpus/$t"
  artifacts="build-fuzz/artifacts/$t"
  log="build-fuzz/fuzz_$t.log"
  mkdir -p "$work" "$artifacts" "fuzz/corpus/$t"
  echo "[fuzz] $t: ${seconds} s"
  status=0
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')"
  if [ "$status" -ne 0 ]; then
    failed=1
    found="$(ls -t "$artifacts" | head -1)"
    summary+=("$t: FAILED after ${runs:-?} runs, input $artifacts/$found (see $log)")
    grep -m1 -E 'ERROR: |runtime error|ALARM|fuzz target' "$log" || true
  else
    summary+=("$t: ${runs:-?} runs, coverage ${cov:-?} edges, nothing found")
  fi
done
echo
echo "Fuzzing, ${seconds} s each:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
