#!/usr/bin/env bash
# Runs a command on a display of its own: an Xvfb that picks a free display number itself and
# names it, so runs beside each other never meet (and no xauth is needed). Exits with the
# command's status; the server goes with it.
# Usage: with_xvfb.sh COMMAND [ARGUMENT ...]
set -uo pipefail
work=$(mktemp -d)
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 600); do  # a minute at most; the display is named once the server listens
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb named no display" >&2; exit 1; }
DISPLAY=:$(tr -dc 0-9 <"$work/display") "$@"
