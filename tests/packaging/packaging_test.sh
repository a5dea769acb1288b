#!/usr/bin/env bash
# Zorvi as its packages install it: `cmake --install` into a temporary
# prefix, the .deb and the release archive that cpack makes, and a user-local
# install of that archive. The desktop entry and the metainfo validate, the
# files land where desktops look for them, and the installed copies (the
# prefix, the .deb's files, the archive's user-local install) start with
# their window icon (so they found their resources).
#
# Usage: desktop-session packaging_test.sh BUILD_DIR REPO_DIR
set -uo pipefail
build=$1
repo=$2
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
# shellcheck source=../gtk/checks.sh
source "$(dirname "$0")/../gtk/checks.sh"

window_id() {
  xwininfo -root -tree 2>/dev/null | grep -F '"Zorvi": ("zorvi" "Zorvi")' | awk '{print $1}' | head -1
}
main_window_with_icon() {
  local id
  id=$(window_id)
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable' &&
    xprop -id "$id" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = '
}

# starts PROGRAM: it shows its main window with the icon from its resources.
starts() {
  local data pid shown=1
  data=$(mktemp -d "$work/data-XXXXXX")
  "$1" --data-dir "$data" >"$data.log" 2>&1 &
  pid=$!
  wait_for 60 main_window_with_icon && shown=0
  kill "$pid" 2>/dev/null
  # A program that does not end on request within ten seconds is ended.
  (sleep 10 && kill -KILL "$pid" 2>/dev/null) &
  local killer=$!
  wait "$pid" 2>/dev/null
  kill "$killer" 2>/dev/null
  wait_for 10 test -z "$(window_id)"
  [ "$shown" = 0 ] || { echo "# $1 did not show its window:"; sed 's/^/#   /' "$data.log"; }
  return "$shown"
}

has_files() {  # has_files ROOT PATH...
  local root=$1 missing=0
  shift
  for file in "$@"; do
    [ -e "$root/$file" ] || { echo "# missing: $root/$file"; missing=1; }
  done
  return "$missing"
}

installed=(
  bin/zorvi
  share/applications/app.zorvi.client.desktop
  share/metainfo/app.zorvi.client.metainfo.xml
  share/icons/hicolor/32x32/apps/app.zorvi.client.png
  share/icons/hicolor/256x256/apps/app.zorvi.client.png
  share/icons/hicolor/scalable/apps/app.zorvi.client.svg
  share/zorvi/icons/zorvi-128.png
  share/zorvi/sounds/bell_notification.wav
)

# cmake --install (make install) into a prefix of its own.
prefix=$work/prefix
check "cmake --install puts everything under the prefix" \
  cmake --install "$build" --prefix "$prefix"
check "the program, entry, metainfo, icons and sounds are where desktops look" \
  has_files "$prefix" "${installed[@]}"
check "ten notification sounds are installed" \
  test "$(find "$prefix/share/zorvi/sounds" -name '*.wav' | wc -l)" = 10
check "the desktop entry validates" \
  desktop-file-validate "$prefix/share/applications/app.zorvi.client.desktop"
check "the metainfo validates" \
  appstreamcli validate --no-net "$prefix/share/metainfo/app.zorvi.client.metainfo.xml"
check "the installed program starts" starts "$prefix/bin/zorvi"

# The packages cpack makes.
packages=$work/packages
check "cpack makes the .deb and the release archive" \
  cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$packages"
deb=$(ls "$packages"/zorvi_*_amd64.deb 2>/dev/null | head -1)
archive=$(ls "$packages"/zorvi-*-linux-x86_64.tar.gz 2>/dev/null | head -1)
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/deb.list"
deb_has() { grep -qx "./usr/$1" "$work/deb.list" || { echo "# not in the .deb: /usr/$1"; return 1; }; }
all_in_deb() { local file; for file in "${installed[@]}"; do deb_has "$file" || return 1; done; }
check "the .deb holds the installed files under /usr" all_in_deb
depends=$(dpkg-deb -f "$deb" Depends)
check "the .deb depends on the libraries the program links" \
  grep -q -e 'libwebkit2gtk-4.1-0' -e 'libsodium23' <<<"$depends"
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
check "the program from the .deb starts" starts "$work/deb/usr/bin/zorvi"

tar -tzf "$archive" >"$work/archive.list"
check "the release archive holds one version folder's tree, relative" \
  bash -c '! grep -q -e "^/" -e "\.\./" "$1" && grep -qx -e "bin/zorvi" -e "./bin/zorvi" "$1"' _ "$work/archive.list"
home=$work/home
check "install-user makes a user-local install of the archive" \
  env HOME="$home" XDG_DATA_HOME="$home/.local/share" "$repo/scripts/install-user" "$archive" "$home/zorvi"
version=$(basename "$archive" -linux-x86_64.tar.gz)
version=${version#zorvi-}
check "current names the archive's version" test "$(readlink "$home/zorvi/current")" = "versions/$version"
check "the user's desktop entry runs the current version and validates" \
  bash -c 'grep -qx "Exec=\"$1/current/bin/zorvi\"" "$2" && grep -qx "Exec=\"$1/current/bin/zorvi\" --quit" "$2" && desktop-file-validate "$2"' _ \
  "$home/zorvi" "$home/.local/share/applications/app.zorvi.client.desktop"
check "the user-local install of the archive starts" starts "$home/zorvi/current/bin/zorvi"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
