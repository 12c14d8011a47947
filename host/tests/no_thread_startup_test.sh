#!/usr/bin/env bash
# Starts the real bundle with the system refusing its threads (EAGAIN from a preloaded
# pthread_create): with every start of the program's own refused, start-up fails with a dialog
# that names the cause and closing it ends the program with code 1; with only the first refused,
# the window shows and closing it ends the program with code 0. Never an abort.
set -euo pipefail
app=$1
out=$2
closer=$3
preload=$4
mode=$5
if [ -z "${INSIDE_XVFB:-}" ]; then
  export INSIDE_XVFB=1
  exec "$(dirname "$0")/../../scripts/with-xvfb" 1600x1000x24 bash "$0" "$@"
fi
# shellcheck source=program_windows.sh
source "$(dirname "$0")/program_windows.sh"
rm -rf "$out"
mkdir -p "$out/home"
export HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share" XDG_CONFIG_HOME="$out/home/.config"

# The sanitizer's runtime then is not the first library; it works all the same.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" CORVEL_REFUSE_THREADS="$mode" LD_PRELOAD="$preload" \
  "$app" >"$out/stdout.log" 2>"$out/stderr.log" &
pid=$!
case "$mode" in
  all) name='^CorVel - Chinese Reader$' expected=1 ;;
  first) name='^corvel_chinese_reader$' expected=0 ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
wait_for_window "$name" "$pid" "$out/stderr.log"
grep -q "thread start refused" "$out/stderr.log" || { echo "no thread start was refused"; cat "$out/stderr.log"; exit 1; }
if [ "$mode" = all ]; then
  grep -q "Start-up failed" "$out/stderr.log" || { echo "no reason on stderr"; cat "$out/stderr.log"; exit 1; }
  grep -q "no thread could be started" "$out/stderr.log" || { echo "the reason is not the thread"; cat "$out/stderr.log"; exit 1; }
fi
close_and_wait "$closer" "$win" "$pid" "$out/stderr.log"
[ "$code" -eq "$expected" ]
