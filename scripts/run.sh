#!/usr/bin/env bash
# Installs what is missing, builds the application, starts the embedded default database (a local
# FerretDB in var/db with the reference data loaded) and opens the main window.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the programs (the tests are built by scripts/test.sh).
cmake --build build -j2 --target quarrix quarrix-admin quarrix-harvest qx-map-site qx_data

# Secrets of the local installation: made once, kept out of git, readable by this user only.
mkdir -p var
secrets=var/local.env
if [ ! -f "$secrets" ]; then
  umask 077
  {
    echo "MONGODB_HOST=127.0.0.1"
    echo "MONGODB_PORT=${QX_DB_PORT:-27017}"
    echo "MONGODB_USERNAME=admin"
    echo "MONGODB_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
    echo "DEBUG_CONSOLE_PASSWORD=$(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
  } > "$secrets"
  umask 022
fi
value() { grep "^$1=" "$secrets" | head -n 1 | cut -d= -f2-; }
cp "$secrets" build/bin/.env
chmod 600 build/bin/.env

QX_DB_PASSWORD="$(value MONGODB_PASSWORD)" bash scripts/ferretdb.sh start var/db "$(value MONGODB_PORT)" "$(value MONGODB_USERNAME)"
if [ -x build/bin/quarrix-admin ]; then
  build/bin/quarrix-admin seed-reference
fi
if [ -x build/bin/quarrix ]; then
  # The operator's files (profile, installation id, settings, task list) live in the working directory.
  mkdir -p var/work
  cd var/work
  exec "$here/build/bin/quarrix" "$@"
else
  echo "The database runs (stop it with: bash scripts/ferretdb.sh stop var/db); the main window is not built yet."
fi
