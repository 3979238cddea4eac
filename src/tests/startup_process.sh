#!/usr/bin/env bash
# The real program's start-up: the log filter from VANTOREL_LOG, NO_COLOR, the rejected
# directive on standard error, and "--minimized" as the front end asks for it.
set -uo pipefail
binary=$1
work=$(mktemp -d)
trap 'kill -- -$pid 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# start <name> <args...>: runs the program on the loopback host until it announces its URL.
start() {
  local name=$1; shift
  mkdir -p "$work/$name/run" && chmod 700 "$work/$name/run"
  XDG_RUNTIME_DIR=$work/$name/run XDG_DATA_HOME=$work/$name/data XDG_CONFIG_HOME=$work/$name/config \
  VANTOREL_BACKEND=loopback VANTOREL_LOOPBACK_PORT=0 VANTOREL_VJOY_BACKEND=memory VANTOREL_INPUT_BACKEND=memory \
    setsid "$binary" "$@" >"$work/$name/out" 2>"$work/$name/err" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q "^loopback: " "$work/$name/err" && return 0
    sleep 0.1
  done
  echo "$name: no loopback line"; cat "$work/$name/err"; failures=$((failures + 1))
}

stop() { kill -- -$pid 2>/dev/null; wait $pid 2>/dev/null; }

expect() {  # expect <description> <command...>
  local what=$1; shift
  if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}

call() {  # call <name> <command>: POSTs {} and prints the reply body
  local url; url=$(sed -n 's/^loopback: //p' "$work/$1/err")
  local base=${url%%/\?*} token=${url##*token=}
  curl -s -X POST -H "Authorization: Bearer $token" -H "Content-Type: application/json" -d '{}' "$base/ipc/$2"
}

# Unset variable: errors everywhere, info of "vantorel*" targets; the executable's own line is not written.
unset VANTOREL_LOG
NO_COLOR=1 start plain
stop
expect "unset filter hides Starting Vantorel..." bash -c "! grep -q 'Starting Vantorel...' '$work/plain/out'"

# A directive for the executable's target shows it; NO_COLOR leaves no escape codes.
VANTOREL_LOG=desktop_vantorel=info NO_COLOR=1 start own --minimized
expect "--minimized answers true" test "$(call own check_started_minimized)" = "true"
stop
expect "Starting Vantorel... written" grep -q 'desktop_vantorel: Starting Vantorel...' "$work/own/out"
expect "minimized flag logged" grep -q 'Started with --minimized flag' "$work/own/out"
expect "NO_COLOR: no escape codes" bash -c "! grep -q $'\\e\\[' '$work/own/out'"

# Without NO_COLOR the level is coloured; a bad directive is reported and skipped.
VANTOREL_LOG="desktop_vantorel=info,bogus=loud" NO_COLOR= start colour --Minimized
expect "--Minimized answers false" test "$(call colour check_started_minimized)" = "false"
stop
expect "colour codes present" grep -q $'\e\[' "$work/colour/out"
expect "bad directive reported" grep -q '^ignoring `bogus=loud`: ' "$work/colour/err"

exit $((failures > 0))
