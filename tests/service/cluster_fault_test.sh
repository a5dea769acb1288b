#!/usr/bin/env bash
# Three zorvi-service instances over one PostgreSQL database and one NATS
# server, all on loopback, through the faults they must survive:
# - kill -9 of one during a publish burst: every acknowledged publish is in
#   channel sync once, the survivors' subscribers got every one live, and
#   the killed one's subscriber, reconnecting to a survivor, gets the rest
#   by catching up from the last one it had;
# - nats-server stopped for 10 s during a burst: no acknowledged
#   notification missing for a live subscriber afterwards;
# - PostgreSQL stopped: publishes answer 503, WebSockets stay open, and the
#   service recovers by itself;
# - a database written by a newer version: the service refuses to start.
#
# Usage: cluster_fault_test.sh ZORVI_SERVICE WS_SUBSCRIBER
set -uo pipefail
service_bin=$1
subscriber_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../gtk/checks.sh
source "$here/../gtk/checks.sh"
command -v nats-server >/dev/null || { echo "nats-server is not installed"; exit 1; }

work=$(mktemp -d)
pg_dir=$(mktemp -d /tmp/zorvi-pg-fault-XXXXXX)
pids=()
nats_pid=
cleanup() {
  for p in "${pids[@]}" $nats_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  "$here/postgres_cluster.sh" stop "$pg_dir"
  rm -rf "$work"
}
trap cleanup EXIT

check "a throw-away PostgreSQL cluster starts" "$here/postgres_cluster.sh" start "$pg_dir"
url=$("$here/postgres_cluster.sh" url "$pg_dir")

start_nats() {  # start_nats PORT (-1: a free one)
  nats-server -a 127.0.0.1 -p "$1" >>"$work/nats.log" 2>&1 &
  nats_pid=$!
  wait_for 10 grep -q "Listening for client connections on 127.0.0.1:[0-9]" "$work/nats.log"
}
start_nats -1
nats_port=$(sed -n 's/.*Listening for client connections on 127.0.0.1:\([0-9]*\).*/\1/p' \
  "$work/nats.log" | tail -1)
check "nats-server starts on a free loopback port" test -n "$nats_port"

declare -A port
start_service() {  # start_service NAME
  "$service_bin" --listen 127.0.0.1:0 --db "$url" --nats "nats://127.0.0.1:$nats_port" \
    >"$work/$1.out" 2>"$work/$1.log" &
  pids+=($!)
  eval "pid_$1=$!"
  wait_for 15 grep -q "listening on" "$work/$1.out" &&
    port[$1]=$(sed -n 's/listening on 127.0.0.1:\([0-9]*\)/\1/p' "$work/$1.out")
}
for name in a b c; do check "instance $name starts on the shared database" start_service $name; done

created=$(curl -s -X POST "http://127.0.0.1:${port[a]}/api/channels" -d '{}')
code=$(sed -n 's/.*"channel_code":"\([^"]*\)".*/\1/p' <<<"$created")
key=$(sed -n 's/.*"publish_key":"\([^"]*\)".*/\1/p' <<<"$created")
check "a channel made on one instance" test -n "$key"

for name in a b c; do
  "$subscriber_bin" 127.0.0.1 127.0.0.1 "${port[$name]}" - "$code" >"$work/sub_$name" 2>&1 &
  pids+=($!)
  eval "sub_pid_$name=$!"
done
subscribed() { grep -qs '"type":"subscribed"' "$work/sub_$1"; }
for name in a b c; do check "a subscriber on instance $name" wait_for 10 subscribed $name; done

# burst NAME COUNT TAG: publishes on the instance, one line per answer:
# "<status> <notification id>".
burst() {
  local i answer
  for ((i = 0; i < $2; i++)); do
    answer=$(curl -s -m 5 -w ' %{http_code}' -X POST "http://127.0.0.1:${port[$1]}/$key" \
      -H 'content-type: application/json' -d "{\"title\":\"$3 $i\"}")
    printf '%s %s\n' "${answer##* }" \
      "$(sed -n 's/.*"notification_id":"\([^"]*\)".*/\1/p' <<<"$answer")"
  done >"$work/burst_$3_$1"
}
acknowledged() { cat "$work"/burst_"$1"_* | awk '$1 ~ /^2/ {print $2}' | sort; }
received() { grep -o '"notification_id":"[^"]*"' "$work/sub_$1" | cut -d'"' -f4 | sort -u; }
# All of the acknowledged ones of TAG reached the subscriber of NAME.
got_all() { [ -z "$(comm -23 <(acknowledged "$2") <(received "$1"))" ]; }
synced() {  # synced NAME [LAST_KNOWN_ID]: the channel's ids, all or those after the one given
  local offset=0 page known=
  [ -n "${2:-}" ] && known=",\"last_known_notification_id\":\"$2\""
  while :; do
    page=$(curl -s -X POST "http://127.0.0.1:${port[$1]}/api/channel-sync" \
      -d "{\"channel_code\":\"$code\",\"limit\":200,\"offset\":$offset$known}")
    grep -o '"notification_id":"[^"]*"' <<<"$page" | cut -d'"' -f4
    grep -q '"has_more":true' <<<"$page" || break
    offset=$((offset + 200))
  done
}

# 1. kill -9 of instance c in the middle of a burst on all three.
bursts=()
for name in a b c; do
  burst $name 120 kill &
  bursts+=($!)
done
sleep 1
kill -9 "$pid_c"
wait "${bursts[@]}"
check "the bursts were acknowledged on the survivors" \
  test "$(acknowledged kill | wc -l)" -ge 200
synced a | sort >"$work/sync_after_kill"
check "every acknowledged publish is in channel sync" \
  test -z "$(comm -23 <(acknowledged kill) "$work/sync_after_kill")"
check "no id twice in channel sync" test -z "$(uniq -d "$work/sync_after_kill")"
for name in a b; do
  check "the subscriber of survivor $name got every acknowledged one live" \
    wait_for 10 got_all $name kill
done
kill "$sub_pid_c" 2>/dev/null
# The killed instance's subscriber reconnects to a survivor and catches up as
# the client does: channel sync from the newest notification it had live.
last_c=$(grep -o '"notification_id":"[^"]*"' "$work/sub_c" | tail -1 | cut -d'"' -f4)
"$subscriber_bin" 127.0.0.1 127.0.0.1 "${port[a]}" - "$code" >"$work/sub_c2" 2>&1 &
pids+=($!)
check "the killed instance's subscriber reconnects to a survivor" wait_for 10 subscribed c2
check "and catching up brings every acknowledged one it missed" test -z "$(comm -23 \
  <(acknowledged kill) <(sort -u <(received c) <(synced a "$last_c")))"

# 2. nats-server away for 10 seconds during a burst.
bursts=()
for name in a b; do
  burst $name 150 nats &
  bursts+=($!)
done
sleep 1
kill "$nats_pid"
wait "$nats_pid" 2>/dev/null
sleep 10
start_nats "$nats_port"
check "nats-server is back on its port" test -n "$nats_pid"
wait "${bursts[@]}"
for name in a b c2; do
  check "after the outage, the subscriber of $name has every acknowledged one" \
    wait_for 15 got_all $name nats
done
check "the outage shows in /metrics" \
  bash -c "curl -s http://127.0.0.1:${port[a]}/metrics | grep -q '^zorvi_nats_outages_total [1-9]'"
check "and in the log" grep -q "NATS is out of reach" "$work/a.log"
check "/metrics says NATS is back" \
  wait_for 10 bash -c "curl -s http://127.0.0.1:${port[a]}/metrics | grep -q '^zorvi_nats_connected 1'"

# 3. PostgreSQL stopped: 503, sockets stay, recovery by itself.
publish_status() {
  curl -s -o /dev/null -m 5 -w '%{http_code}' -X POST "http://127.0.0.1:${port[$1]}/$key" \
    -H 'content-type: application/json' -d "{\"title\":\"$2\"}"
}
publishes() { test "$(publish_status "$1" "$2")" = 200; }
"$here/postgres_cluster.sh" halt "$pg_dir"
check "with PostgreSQL stopped a publish answers 503" test "$(publish_status a down)" = 503
check "the subscribers' WebSockets stay open" \
  bash -c "kill -0 $sub_pid_a && kill -0 $sub_pid_b && ! grep -q wss_subscriber '$work/sub_a'"
"$here/postgres_cluster.sh" resume "$pg_dir"
check "once PostgreSQL is back publishing works again by itself" \
  wait_for 10 publishes b back
check "and reaches the subscriber of another instance" \
  wait_for 10 grep -q '"title":"back"' "$work/sub_a"

# 4. A database a newer version wrote: refused, with the reason.
psql -q "$url" -c "UPDATE schema_version SET version = version + 1" >/dev/null 2>&1
"$service_bin" --listen 127.0.0.1:0 --db "$url" >"$work/old.out" 2>"$work/old.log"
status=$?
check "an older service refuses a newer schema" test "$status" = 1
check "and says why" grep -q "written by a newer zorvi-service (schema 2; this one knows up to 1)" \
  "$work/old.log"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
