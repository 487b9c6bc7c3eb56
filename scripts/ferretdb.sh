#!/usr/bin/env bash
# Starts and stops a FerretDB server (SQLite backend, SCRAM authentication) on a loopback port.
#   ferretdb.sh start DIR PORT USER     password from QX_DB_PASSWORD; data, log and pid file in DIR
#   ferretdb.sh stop DIR                ends the server whose pid file lies in DIR
#   ferretdb.sh start-test DIR          throwaway server on a free port; writes DIR/env
#   ferretdb.sh stop-test DIR           stops it and removes DIR
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$here/tools/ferretdb/ferretdb"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

start() {
  local dir="$1" port="$2" user="$3"
  [ -x "$bin" ] || { echo "FerretDB is not built: run scripts/install-deps.sh" >&2; exit 1; }
  [ -n "${QX_DB_PASSWORD:-}" ] || { echo "QX_DB_PASSWORD is not set" >&2; exit 1; }
  mkdir -p "$dir/data"
  if [ -f "$dir/ferretdb.pid" ] && kill -0 "$(cat "$dir/ferretdb.pid")" 2>/dev/null; then
    echo "FerretDB already runs (pid $(cat "$dir/ferretdb.pid"))"
    return 0
  fi
  # The password travels in the environment, not on the command line (ps would show it).
  FERRETDB_SETUP_PASSWORD="$QX_DB_PASSWORD" setsid "$bin" \
    --listen-addr="127.0.0.1:$port" \
    --handler=sqlite --sqlite-url="file:$dir/data/" --state-dir="$dir" \
    --debug-addr=- --telemetry=disable --log-level=warn \
    --test-enable-new-auth \
    --setup-database=admin --setup-username="$user" --setup-timeout=30s \
    >"$dir/ferretdb.log" 2>&1 < /dev/null &
  echo $! > "$dir/ferretdb.pid"
  for _ in $(seq 1 150); do
    if python3 "$here/scripts/mongo_ping.py" 127.0.0.1 "$port"; then
      echo "FerretDB answers on 127.0.0.1:$port (pid $(cat "$dir/ferretdb.pid"))"
      return 0
    fi
    kill -0 "$(cat "$dir/ferretdb.pid")" 2>/dev/null || break
    sleep 0.2
  done
  echo "FerretDB did not start; its log:" >&2
  cat "$dir/ferretdb.log" >&2
  stop "$dir"
  exit 1
}

stop() {
  local dir="$1"
  [ -f "$dir/ferretdb.pid" ] || return 0
  local pid
  pid="$(cat "$dir/ferretdb.pid")"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/ferretdb.pid"
}

case "${1:-}" in
  start) start "$2" "$3" "$4" ;;
  stop) stop "$2" ;;
  start-test)
    dir="$2"
    stop "$dir" 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir"
    port="$(free_port)"
    # A password with the characters that must be form-encoded in a connection string.
    export QX_DB_PASSWORD="te:st/pw $(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    start "$dir" "$port" qxtest
    umask 077
    printf 'MONGODB_HOST=127.0.0.1\nMONGODB_PORT=%s\nMONGODB_USERNAME=qxtest\nMONGODB_PASSWORD=%s\n' \
      "$port" "$QX_DB_PASSWORD" > "$dir/env"
    ;;
  stop-test)
    stop "$2"
    rm -rf "$2"
    ;;
  *) sed -n '2,6p' "$0"; exit 2 ;;
esac
