#!/usr/bin/env bash
# Opens a level in the editor in a real X window (Xvfb, on a display of its own) and keeps a
# screenshot of the window.
# Arguments: the editor program, the resources folder, the level file, the PNG to write.
set -euo pipefail
editor=$1 resources=$2 level=$3 out=$4
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$(dirname "$out")" "$home/config" "$home/data"
rm -f "$out"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  ZARNOK_RESOURCES=$resources SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0 ZARNOK_TEST_SCREENSHOT=$out \
  bash "$(dirname "$0")/../support/with_xvfb.sh" timeout 120 "$editor" "$level"
# A PNG signature and more than an empty picture.
[ "$(head -c 8 "$out" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ]
[ "$(stat -c %s "$out")" -gt 4000 ]
