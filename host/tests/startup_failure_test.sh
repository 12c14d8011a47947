#!/usr/bin/env bash
# With the dictionary missing from the bundle, start-up fails: an error dialog names what
# failed, the main window never shows, and closing the dialog ends the program with code 1.
set -euo pipefail
bundle=$1
out=$2
closer=$3
if [ -z "${INSIDE_XVFB:-}" ]; then
  export INSIDE_XVFB=1
  exec "$(dirname "$0")/../../scripts/with-xvfb" 1600x1000x24 bash "$0" "$@"
fi
# shellcheck source=program_windows.sh
source "$(dirname "$0")/program_windows.sh"
rm -rf "$out"
mkdir -p "$out/bundle/data" "$out/home"
export HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share" XDG_CONFIG_HOME="$out/home/.config"
# A copy of the bundle: the programs themselves, links for the rest, no dictionary.
cp "$bundle/corvel_chinese_reader" "$out/bundle/"
cp "$bundle/data/app.so" "$out/bundle/data/"
ln -s "$bundle/lib" "$out/bundle/lib"
cp -rs "$bundle/data/assets" "$out/bundle/data/assets"
rm "$out/bundle/data/assets/packages/brindle/assets/dicts/cedict_ts.u8"

"$out/bundle/corvel_chinese_reader" >"$out/stdout.log" 2>"$out/stderr.log" &
pid=$!
wait_for_window '^CorVel - Chinese Reader$' "$pid" "$out/stderr.log"
dialog=$win
if xdotool search --onlyvisible --name '^corvel_chinese_reader$' >/dev/null 2>&1; then
  echo "the main window was shown although start-up failed"
  exit 1
fi
sleep 0.5
import -window "$dialog" "$out/dialog.png"
grep -q "Start-up failed" "$out/stderr.log" || { echo "no reason on stderr"; cat "$out/stderr.log"; exit 1; }
grep -q "cedict_ts.u8" "$out/stderr.log" || { echo "the reason does not name the file"; cat "$out/stderr.log"; exit 1; }
close_and_wait "$closer" "$dialog" "$pid" "$out/stderr.log"
[ "$code" -eq 1 ]
