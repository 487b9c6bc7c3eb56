#!/usr/bin/env bash
# Builds FerretDB from its Go module into tools/ferretdb (git-ignored). Skipped when present.
# The module lacks build/version/version.txt (written at release time); without it the binary
# panics at start, so the source is copied to a writable folder and the file written there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
version=v1.24.2
out="$here/tools/ferretdb"
# Output is captured whole: a pipe into grep -q or head could end the writer early (SIGPIPE).
if [ -x "$out/ferretdb" ] && [[ "$("$out/ferretdb" --version 2>/dev/null)" == *"version: $version"* ]]; then
  exit 0
fi
export PATH="/usr/local/go/bin:$PATH"
command -v go >/dev/null || { echo "[install] Go 1.24 or newer is needed to build FerretDB" >&2; exit 1; }
mkdir -p "$out"
export GOFLAGS=-mod=mod
dir=$(go mod download -json "github.com/FerretDB/FerretDB@$version" | python3 -c 'import json,sys; print(json.load(sys.stdin)["Dir"])')
src="$out/src"
rm -rf "$src"
cp -r "$dir" "$src"
chmod -R u+w "$src"
echo "$version" > "$src/build/version/version.txt"
echo "[install] building FerretDB $version"
(cd "$src" && go build -o "$out/ferretdb" ./cmd/ferretdb)
rm -rf "$src"
built="$("$out/ferretdb" --version)"
echo "[install] FerretDB built: ${built%%$'\n'*}"
