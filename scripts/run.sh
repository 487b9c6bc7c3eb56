#!/usr/bin/env bash
# Installs what is missing, builds the application and opens the main window on the embedded store
# (var/work/quarrix.db, made and filled with the reference data at the first start): no database
# server process. A shared MongoDB is configured with MONGODB_URI (see the README).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the programs the README names (the tests are built by scripts/test.sh).
cmake --build build -j2 --target quarrix quarrix-run quarrix-admin quarrix-harvest qx-map-site qx_data

# Secrets of the local installation: made once, kept out of git, readable by this user only.
mkdir -p var
secrets=var/local.env
if [ ! -f "$secrets" ]; then
  umask 077
  {
    echo "DEBUG_CONSOLE_PASSWORD=$(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
  } > "$secrets"
  umask 022
elif grep -q '^MONGODB_HOST=127.0.0.1$' "$secrets"; then
  # Written by an earlier version for its local FerretDB; the embedded store replaces it.
  sed -i '/^MONGODB_\(HOST\|PORT\|USERNAME\|PASSWORD\)=/d' "$secrets"
  echo "[run] $secrets: the local FerretDB settings were removed; the application uses the embedded store"
fi
cp "$secrets" build/bin/.env
chmod 600 build/bin/.env

if [ -x build/bin/quarrix ]; then
  # The operator's files (profile, installation id, settings, task list, quarrix.db) live in the working directory.
  mkdir -p var/work
  cd var/work
  exec "$here/build/bin/quarrix" "$@"
else
  echo "The main window is not built yet."
fi
