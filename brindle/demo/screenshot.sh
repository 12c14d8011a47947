#!/usr/bin/env bash
# Opens the demo under Xvfb, taps a character with xdotool, takes a screenshot of the popup,
# taps outside it and takes a second one.  Usage: screenshot.sh <demo binary> <out dir>
set -euo pipefail
demo=$1
out=$2
mkdir -p "$out"
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1000x700x24" "$0" "$@"; fi
log=$(mktemp)
"$demo" > "$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do grep -q READY "$log" && break; sleep 0.1; done
read -r _ x y < <(grep READY "$log")
xdotool mousemove "$x" "$y" click 1
for _ in $(seq 1 50); do grep -q "POPUP OPEN" "$log" && break; sleep 0.1; done
sleep 0.5
import -window root "$out/popup_open.png"
xdotool mousemove 850 560 click 1
for _ in $(seq 1 50); do grep -q "POPUP CLOSED" "$log" && break; sleep 0.1; done
sleep 0.3
import -window root "$out/popup_closed.png"
cat "$log"
