#!/usr/bin/env bash
# The zorvi-service package as an operator meets it: cpack makes it beside
# the desktop's, it installs with dpkg, its unit verifies and scores under
# 2.0 in `systemd-analyze security`, the unit's command line serves as the
# unit would run it (a user of its own, the state folder, the packaged
# config), an upgrade keeps the edited config and the database, and a purge
# leaves nothing behind. Without a running systemd the unit is not started
# by systemd itself. Needs root (dpkg); skipped (77) otherwise, or when a
# zorvi-service package is already installed here.
#
# Usage: service_package_test.sh BUILD_DIR
set -uo pipefail
build=$1
# shellcheck source=../gtk/checks.sh
source "$(dirname "$0")/../gtk/checks.sh"
[ "$(id -u)" = 0 ] || { echo "# skipped: needs root for dpkg"; exit 77; }
if dpkg-query -W -f '${Status}' zorvi-service 2>/dev/null | grep -q installed; then
  echo "# skipped: a zorvi-service package is installed on this machine"
  exit 77
fi
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  dpkg --purge zorvi-service >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
unit=/usr/lib/systemd/system/zorvi-service.service
state=/var/lib/zorvi-service
# A user id nobody has, standing in for the unit's dynamic user.
service_uid=61873

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
check "cpack makes the zorvi-service package" \
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages"
deb=$(ls "$work"/packages/zorvi-service_*_amd64.deb 2>/dev/null | head -1)
check "its file name says service" test -n "$deb"
check "it makes no package but zorvi and zorvi-service" \
  bash -c '! ls "$1"/packages/*.deb | grep -v -e "/zorvi-service_" -e "/zorvi_" | grep -q .' _ "$work"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/deb.list"
check "it holds the program, the unit, the config and the README" \
  bash -c 'for f in ./usr/bin/zorvi-service ./usr/lib/systemd/system/zorvi-service.service \
             ./etc/zorvi-service/config ./usr/share/doc/zorvi-service/README.md; do
             grep -qx "$f" "$1" || { echo "# not in the package: $f"; exit 1; }; done' _ "$work/deb.list"
check "the config is a conffile" \
  bash -c 'dpkg-deb -I "$1" conffiles | grep -qx /etc/zorvi-service/config' _ "$deb"

check "dpkg installs it" dpkg -i "$deb"
check "systemd-analyze verifies the unit" systemd-analyze verify "$unit"
score=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null |
  sed -n 's/.*Overall exposure level for zorvi-service.service: \([0-9.]*\).*/\1/p')
echo "# systemd-analyze security: $score"
check "systemd-analyze security scores it under 2.0" awk -v s="$score" 'BEGIN { exit !(s != "" && s < 2.0) }'

# The unit's command line, run as the unit runs it; --listen on a free port
# beside it, since options given on the command line win over the config.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
mkdir -p "$state" && chown "$service_uid:$service_uid" "$state" && chmod 700 "$state"
start_service() {
  # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
  (umask 0077 && cd / && exec setpriv --reuid="$service_uid" --regid="$service_uid" --clear-groups \
    -- $exec_start --listen 127.0.0.1:0 >"$work/out" 2>"$work/err") &
  pid=$!
  wait_for 10 grep -q "listening on" "$work/out"
}
check "the unit's command line starts as its own user" start_service
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out" | head -1)
base=http://127.0.0.1:$port
check "it answers discovery and health" \
  bash -c 'curl -sf "$1/api/info" | grep -q "\"service\":\"zorvi-service\"" &&
           curl -sf "$1/healthz" | grep -q "\"ok\":true"' _ "$base"
check "the database is in the state folder" test -f "$state/service.db"
check "an operator creates a channel with the packaged config beside it" \
  bash -c 'as() { setpriv --reuid="$1" --regid="$1" --clear-groups -- "${@:2}"; }
           as "$1" /usr/bin/zorvi-service channel create --config /etc/zorvi-service/config \
             --title "Build server" >"$2/created" &&
           key=$(sed -n "s/^publish_key: //p" "$2/created") &&
           curl -sf -X POST "$3/$key" -H "content-type: application/json" \
             -d "{\"title\":\"hello\"}" | grep -q "\"ok\":true"' _ "$service_uid" "$work" "$base"
kill "$pid"
check "it stops cleanly on SIGTERM" wait "$pid"
pid=

# An upgrade keeps the operator's config and the database.
echo "# edited by the operator" >>/etc/zorvi-service/config
check "cpack makes a newer package" \
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/newer" -D "CPACK_PACKAGE_VERSION=$version.1"
newer=$(ls "$work"/newer/zorvi-service_*_amd64.deb 2>/dev/null | head -1)
check "dpkg upgrades to it" dpkg -i --force-confold "$newer"
check "the upgrade is installed" test "$(dpkg-query -W -f '${Version}' zorvi-service)" = "$version.1"
check "the edited config is kept" grep -qx "# edited by the operator" /etc/zorvi-service/config
check "the channel is still there" \
  bash -c 'setpriv --reuid="$1" --regid="$1" --clear-groups -- /usr/bin/zorvi-service channel list \
             --config /etc/zorvi-service/config | grep -q "Build server"' _ "$service_uid"

check "dpkg purges it" dpkg --purge zorvi-service
check "nothing is left: program, unit, config, database" \
  bash -c '! test -e /usr/bin/zorvi-service && ! test -e "$1" && ! test -e /etc/zorvi-service &&
           ! test -e "$2"' _ "$unit" "$state"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
