#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the service's tests: made with
# initdb in DIR, listening only on a Unix socket in DIR (no TCP), with trust
# authentication (the socket's folder is open to its owner alone).
#
# Usage: postgres_cluster.sh start DIR   prints nothing; the cluster runs
#        postgres_cluster.sh stop DIR    stops it (by its pid) and removes DIR
#        postgres_cluster.sh halt DIR    stops the server, keeping the cluster
#        postgres_cluster.sh resume DIR  starts it again
#        postgres_cluster.sh url DIR     the postgresql:// URL of its "postgres" database
# As root, the cluster runs as the postgres user (PostgreSQL refuses root).
set -euo pipefail
action=$1
dir=$2
bin=/usr/lib/postgresql/15/bin
as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
owner=$([ "$(id -u)" = 0 ] && echo postgres || id -un)

server_pid() { [ -f "$dir/data/postmaster.pid" ] && head -1 "$dir/data/postmaster.pid"; }
halt() {
  local pid
  pid=$(server_pid) || return 0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
run_server() {
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off \
        -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
    >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
}

case $action in
  start)
    [ -x "$bin/initdb" ] || { echo "postgresql 15 is not installed ($bin/initdb)" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir"
    chmod 700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U "$owner" --auth=trust --no-sync -E UTF8 \
      --locale=C >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    # Fast and disposable (fsync off): nothing here needs to survive a crash.
    run_server
    ;;
  stop)
    halt
    rm -rf "$dir"
    ;;
  halt) halt ;;
  resume) run_server ;;
  url)
    echo "postgresql:///postgres?host=$dir&user=$owner"
    ;;
  *)
    echo "usage: $0 start|stop|url DIR" >&2
    exit 2
    ;;
esac
