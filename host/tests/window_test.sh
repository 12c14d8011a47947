#!/usr/bin/env bash
# Starts the real bundle under Xvfb, waits for its window, checks a screenshot is not blank,
# asks the window to close as a window manager would, and expects exit code 0.
set -euo pipefail
app=$1
out=$2
closer=$3
# Expected placement in screen pixels; QT_FONT_DPI stands in for the monitor's DPI.
expect_pos=${EXPECT_POSITION:-10,10}
expect_size=${EXPECT_SIZE:-1280x720}
mkdir -p "$out"
rm -f "$out"/*.png

if [ -z "${INSIDE_XVFB:-}" ]; then
  export INSIDE_XVFB=1
  exec "$(dirname "$0")/../../scripts/with-xvfb" 2200x1400x24 bash "$0" "$@"
fi
# shellcheck source=program_windows.sh
source "$(dirname "$0")/program_windows.sh"

# A fresh per-user folder: the run must not depend on earlier preferences.
export HOME="$out/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
rm -rf "$HOME"
mkdir -p "$HOME"

"$app" >"$out/stdout.log" 2>"$out/stderr.log" &
pid=$!

wait_for_window '^corvel_chinese_reader$' "$pid" "$out/stderr.log"

geometry=$(xdotool getwindowgeometry "$win")
echo "$geometry"
echo "$geometry" | grep -q "Geometry: $expect_size" || { echo "expected size $expect_size"; exit 1; }
echo "$geometry" | grep -q "Position: $expect_pos " || { echo "expected position $expect_pos"; exit 1; }
# The first frames can take a while on a loaded machine: the window counts as blank only while
# it stays so.
blank() {
  import -window "$win" "$out/window.png"
  colors=$(convert "$out/window.png" -format "%k" info:)
  stddev=$(convert "$out/window.png" -colorspace Gray -format "%[fx:standard_deviation]" info:)
  [ "$colors" -lt 8 ] || awk "BEGIN{exit !($stddev < 0.01)}"
}
while blank; do
  echo "the window looks blank so far ($colors colours, deviation $stddev)"
  kill -0 "$pid" 2>/dev/null || { echo "the program ended"; cat "$out/stderr.log"; exit 1; }
  sleep 0.5
done
echo "screenshot: $out/window.png, $colors colours, deviation $stddev"

close_and_wait "$closer" "$win" "$pid" "$out/stderr.log"
[ "$code" -eq 0 ]
