#!/usr/bin/env bash
# Runs a command on a display of its own: an Xvfb that picks a free display number itself and
# names it, so runs beside each other never meet (and no xauth is needed). With --wm, openbox
# manages the display's windows (the command waits for it to announce itself). Exits with the
# command's status; the server goes with it.
# With --no-reset the server does not start over when its last client leaves, for a program that
# connects and leaves again and again (each connection waiting for a reset would fail).
# Usage: with_xvfb.sh [--wm] [--no-reset] COMMAND [ARGUMENT ...]
set -uo pipefail
wm=false
reset=()
while :; do
  case "${1:-}" in
    --wm) wm=true; shift ;;
    --no-reset) reset=(-noreset); shift ;;
    *) break ;;
  esac
done
work=$(mktemp -d)
xvfb= manager=
trap '[ -z "$manager" ] || kill "$manager" 2>/dev/null; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "${reset[@]}" 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 600); do  # a minute at most; the display is named once the server listens
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb named no display" >&2; exit 1; }
export DISPLAY=:$(tr -dc 0-9 <"$work/display")
if $wm; then
  command -v openbox >/dev/null || { echo "with_xvfb.sh: openbox is not installed" >&2; exit 1; }
  mkdir -p "$work/home"  # its settings and cache: never the real home's
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
  manager=$!
  export ZARNOK_TEST_WINDOW_MANAGER=openbox
fi
"$@"
