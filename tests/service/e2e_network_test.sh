#!/usr/bin/env bash
# zorvi-service on a network of its own: the service, a subscriber and a
# publisher each in a network namespace, joined by a bridge on private test
# addresses. The service serves TLS with a certificate from a CA made here,
# under the public URL https://notify.test:8443. The subscriber (a WebSocket
# over TLS) receives what the publisher publishes; every link handed out
# carries the public URL; the admin token works from another machine and a
# wrong one is refused; the publish limit answers 429. Then, on a tiny
# file system of the test's own, a full disk answers 5xx and loses no
# acknowledged notification.
#
# Usage: e2e_network_test.sh ZORVI_SERVICE WSS_SUBSCRIBER
# Runs itself again inside a network and mount namespace of its own; exits
# 77 (skipped) where namespaces cannot be made.
set -uo pipefail
service_bin=$1
subscriber_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../gtk/checks.sh
source "$here/../gtk/checks.sh"

if [ "${ZORVI_E2E_NETWORK:-}" != 1 ]; then
  export ZORVI_E2E_NETWORK=1
  unshare --net --mount true 2>/dev/null || { echo "# skipped: cannot make namespaces"; exit 77; }
  exec unshare --net --mount -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Two more network namespaces, held by sleepers; this one is the subscriber's.
unshare --net sleep 300 &
svc=$!
unshare --net sleep 300 &
pub=$!
pids+=("$svc" "$pub")
in_ns() { local pid=$1; shift; nsenter -t "$pid" -n -- "$@"; }
wait_for 5 test -e "/proc/$svc/ns/net"
sleep 0.2
setup_network() {
  ip link set lo up &&
    ip link add br0 type bridge && ip addr add 10.231.0.1/24 dev br0 && ip link set br0 up &&
    local name pid address &&
    for entry in "svc:$svc:10.231.0.2" "pub:$pub:10.231.0.3"; do
      IFS=: read -r name pid address <<<"$entry"
      ip link add "br-$name" type veth peer name eth0 netns "$pid" &&
        ip link set "br-$name" master br0 && ip link set "br-$name" up &&
        in_ns "$pid" ip addr add "$address/24" dev eth0 &&
        in_ns "$pid" ip link set eth0 up && in_ns "$pid" ip link set lo up || return 1
    done
}
check "three namespaces on one bridge" setup_network

# A CA, and the service's certificate for notify.test and its address.
make_certificates() (
  cd "$work" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
      -out ca.pem -days 2 -subj /CN=zorvi-test-ca &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
      -out server.csr -subj /CN=notify.test &&
    printf 'subjectAltName=DNS:notify.test,IP:10.231.0.2\n' >ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile ext -out server.pem && chmod 600 server.key
) 2>/dev/null
check "a test CA signs the service's certificate" make_certificates
token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$token" >"$work/token" && chmod 600 "$work/token"

# nsenter runs the service itself, so its pid is the service's.
nsenter -t "$svc" -n -- "$service_bin" --listen 10.231.0.2:8443 --db "$work/service.db" \
  --tls-cert "$work/server.pem" --tls-key "$work/server.key" \
  --public-url https://notify.test:8443 --admin-token-file "$work/token" \
  --publishes-per-second 0.01 --publish-burst 3 >"$work/service.out" 2>"$work/service.log" &
pids+=($!)
check "the service starts in its namespace" wait_for 10 grep -q "listening on 10.231.0.2:8443" "$work/service.out"

# Every request goes to the name of the public URL, resolved to the service.
https() { curl -s --cacert "$work/ca.pem" --resolve notify.test:8443:10.231.0.2 "$@"; }
base=https://notify.test:8443

https "$base/api/info" >"$work/info"
check "discovery answers the public origins over TLS" \
  grep -qx '{"ok":true,"publish_domain":"notify.test","realtime_origin":"wss://notify.test:8443","service":"zorvi-service","sync_origin":"https://notify.test:8443","version":"[0-9.]*"}' "$work/info"

status() { https -o "$work/last" -w '%{http_code}' "$@"; }
check "creating a channel from another machine without the token answers 401" \
  test "$(status -X POST "$base/api/channels" -d '{}')" = 401
check "a wrong admin token answers 403" \
  test "$(status -X POST "$base/api/channels" -H 'Authorization: Bearer wrong' -d '{}')" = 403
check "the admin token creates a channel remotely" \
  test "$(status -X POST "$base/api/channels" -H "Authorization: Bearer $token" \
    -d '{"title":"Build server"}')" = 201
created=$(cat "$work/last")
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" <<<"$created"; }
code=$(field channel_code)
subscribe_code=$(field subscribe_code)
check "the channel link carries the public URL" \
  test "$(field channel_url)" = "$base/$subscribe_code?title=Build%20server"
publish_url=$(field publish_url)
check "the publish URL carries the public URL" \
  test "$publish_url" = "$base/$(field publish_key)"
check "the channel page names the public link" \
  bash -c 'curl -s --cacert "$1" --resolve notify.test:8443:10.231.0.2 "$2" | grep -qF "$3"' _ \
  "$work/ca.pem" "$base/$subscribe_code" "$(field channel_url | sed 's/&/\&amp;/g')"

"$subscriber_bin" notify.test 10.231.0.2 8443 "$work/ca.pem" "$code" >"$work/received" 2>&1 &
pids+=($!)
check "the subscriber is subscribed over wss" wait_for 10 grep -q '"type":"subscribed"' "$work/received"

publish() {
  in_ns "$pub" curl -s --cacert "$work/ca.pem" --resolve notify.test:8443:10.231.0.2 \
    -o "$work/published" -D "$work/published.headers" -w '%{http_code}' -X POST "$publish_url" \
    -H 'content-type: application/json' -d "{\"title\":\"$1\"}"
}
check "the publisher in its own namespace publishes" test "$(publish "Deploy finished")" = 200
check "the notification reaches the subscriber" \
  wait_for 10 grep -q '"title":"Deploy finished".*"type":"notify"' "$work/received"
codes="$(publish second)$(publish third)"
check "two more fit the publish burst" test "$codes" = 200200
check "past it the publish key is limited with 429" test "$(publish fourth)" = 429
check "the refusal says when to retry" grep -qi '^retry-after: [0-9]' "$work/published.headers"
check "the limited publish never reaches the subscriber" \
  bash -c 'sleep 0.5; ! grep -q "\"title\":\"fourth\"" "$1"' _ "$work/received"
check "metrics answer the admin token remotely and count the refusal" \
  bash -c 'curl -s --cacert "$1" --resolve notify.test:8443:10.231.0.2 -H "Authorization: Bearer $2" \
             "$3/metrics" | grep -q "^zorvi_rejected_requests_total{reason=\"rate_limit\"} 1$"' _ \
  "$work/ca.pem" "$token" "$base"
check "the token is not in the service's log" bash -c '! grep -qF "$1" "$2"' _ "$token" "$work/service.log"

# A full disk while publishing: the publish that does not fit answers 5xx,
# every acknowledged one stays, and publishing goes on once there is room.
mkdir "$work/small" && mount -t tmpfs -o size=640k tmpfs "$work/small"
head -c 96k /dev/zero >"$work/small/filler"
"$service_bin" --listen 127.0.0.1:0 --db "$work/small/service.db" >"$work/small.out" \
  2>"$work/small.log" &
pids+=($!)
wait_for 10 grep -q "listening on" "$work/small.out"
local_base=http://$(sed -n 's/^listening on //p' "$work/small.out" | head -1)
small=$(curl -s -X POST "$local_base/api/channels" -d '{}')
small_key=$(sed -n 's/.*"publish_key":"\([^"]*\)".*/\1/p' <<<"$small")
small_code=$(sed -n 's/.*"channel_code":"\([^"]*\)".*/\1/p' <<<"$small")
body=$(head -c 6000 /dev/zero | tr '\0' x)
acknowledged=0
last=
for _ in $(seq 300); do
  last=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$local_base/$small_key" \
    -H 'content-type: text/plain' --data-binary "$body")
  [ "$last" = 200 ] || break
  acknowledged=$((acknowledged + 1))
done
echo "# $acknowledged publishes fit before the disk was full; then $last"
check "a publish that does not fit answers 5xx" test "${last:0:1}" = 5
stored() {
  curl -s -X POST "$local_base/api/channel-sync" \
    -d "{\"channel_code\":\"$small_code\",\"limit\":200,\"offset\":$1}" |
    grep -o '"notification_id"' | wc -l
}
kept=0
for offset in 0 200; do kept=$((kept + $(stored $offset))); done
check "every acknowledged notification is kept" test "$kept" = "$acknowledged"
rm "$work/small/filler"
check "with room again, publishing goes on" \
  test "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$local_base/$small_key" -d '{"title":"after"}')" = 200

echo "$passes passed, $failures failed"
[ "$failures" = 0 ] || { echo "# service log:"; sed 's/^/#   /' "$work/service.log"; exit 1; }
