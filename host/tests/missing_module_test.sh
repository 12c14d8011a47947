#!/usr/bin/env bash
# A host whose data folder holds no module cannot make its view controller: it says so on
# standard error and ends with exit code 1 without showing a window.
set -euo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$app" "$work/"
mkdir -p "$work/data"
set +e
QT_QPA_PLATFORM=offscreen "$work/$(basename "$app")" >"$work/out.log" 2>"$work/err.log"
code=$?
set -e
echo "exit code $code"
cat "$work/err.log"
[ "$code" -eq 1 ]
grep -qx "Failed to create view controller." "$work/err.log"
