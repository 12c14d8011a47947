# Sourced by the host's start-up tests: waiting for a window of the program started in the
# background, and for the program's end once a window is closed. The waits have no limit of
# their own: the test runner's time-out ends one that never ends.

# Sets `win` to the first visible window whose name matches $1. When the program ($2) ends
# first, says so with its exit code and its standard error ($3), and fails the test.
wait_for_window() {
  local name=$1 pid=$2 log=$3 ended=0
  win=""
  while [ -z "$win" ]; do
    win=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || ended=$?
      echo "the program ended (exit code $ended) before its window appeared"
      cat "$log"
      exit 1
    fi
    sleep 0.1
  done
}

# Closes window $2 with the closer $1 as a window manager would, waits for the program ($3)
# to end, shows its standard error ($4) and sets `code` to its exit code.
close_and_wait() {
  local closer=$1 window=$2 pid=$3 log=$4
  "$closer" "$window"
  echo "waiting for the program to end after the close request"
  code=0
  wait "$pid" || code=$?
  echo "exit code $code"
  cat "$log"
}
