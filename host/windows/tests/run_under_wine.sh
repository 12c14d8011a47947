#!/usr/bin/env bash
# Runs a Windows test program under Wine and Xvfb in the build's own Wine prefix.
#   run_under_wine.sh PREFIX init              makes the prefix once (about half a minute)
#   run_under_wine.sh PREFIX DPI PROGRAM ARGS  runs PROGRAM with the system set to DPI
# Exits 77 (a skipped test) when Wine or the program is not there: a Linux-only machine builds
# and tests everything else.
set -euo pipefail
prefix=$1
mode=$2
shift 2

wine=${CORVEL_WINE:-wine}
if ! command -v "$wine" >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
  echo "Wine is not installed: skipped"
  exit 77
fi
if [ "$mode" != init ] && [ ! -f "${1:-}" ]; then
  echo "${1:-the program} was not built (no MinGW-w64 cross compiler): skipped"
  exit 77
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
# No installers for .NET or HTML during the prefix's creation.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
# One Wine program at a time in the prefix: the DPI is the prefix's, and so is the wineserver.
exec 9>"$prefix.lock"
flock 9

screen=2400x1600x24
with_xvfb=$(dirname "$0")/../../../scripts/with-xvfb
ready=$prefix/.corvel-ready
if [ ! -f "$ready" ]; then
  echo "creating the Wine prefix $prefix"
  rm -rf "$prefix"
  "$with_xvfb" "$screen" sh -c 'wineboot -i && wineserver -w' >/dev/null 2>&1
  touch "$ready"
fi
[ "$mode" = init ] && exit 0

dpi=$mode
program=$1
shift
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine takes the system's DPI from LogPixels. Its processes read it once, so after a change the
# wineserver and its desktop end before the program starts.
export CORVEL_EXPECT_DPI=$dpi
set +e
"$with_xvfb" "$screen" sh -c '
  if [ "$(cat "$WINEPREFIX/.corvel-dpi" 2>/dev/null)" != "$CORVEL_EXPECT_DPI" ]; then
    "$0" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$CORVEL_EXPECT_DPI" /f >/dev/null &&
      wineserver -w && echo "$CORVEL_EXPECT_DPI" > "$WINEPREFIX/.corvel-dpi"
  fi
  "$0" "$@"
  code=$?
  wineserver -k >/dev/null 2>&1
  exit $code' "$wine" "$program" "$@" 2> >(grep -v "^X connection to" >&2)
code=$?
set -e
exit $code
