#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (benchmarks excluded).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
# A virtual display for the tests that open real windows; widget tests use the offscreen platform.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build --output-on-failure -j2 -LE bench "$@"
