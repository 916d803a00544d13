#!/usr/bin/env bash
# Opens a level in the editor in a real X window (Xvfb) and keeps a screenshot of the window.
# Arguments: the editor program, the resources folder, the level file, the PNG to write.
# Xvfb picks a free display number itself and names it, so runs beside each other never meet.
set -euo pipefail
editor=$1 resources=$2 level=$3 out=$4
home=$(mktemp -d)
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$(dirname "$out")" "$home/config" "$home/data"
rm -f "$out"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
xvfb=$!
for _ in $(seq 600); do  # a minute at most; the display is named once the server listens
  [ -s "$home/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$home/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$home/display" ] || { echo "Xvfb named no display" >&2; exit 1; }
DISPLAY=:$(tr -dc 0-9 <"$home/display") HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  ZARNOK_RESOURCES=$resources SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0 ZARNOK_TEST_SCREENSHOT=$out \
  timeout 120 "$editor" "$level"
# A PNG signature and more than an empty picture.
[ "$(head -c 8 "$out" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ]
[ "$(stat -c %s "$out")" -gt 4000 ]
