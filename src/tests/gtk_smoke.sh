#!/usr/bin/env bash
# The desktop window under a virtual display, through the page's whole boot: window "main" opens
# with its title and size, the page loads from the embedded table and takes its title, every
# command of the boot is answered, the window is still up after VANTOREL_SMOKE_SECONDS (20 unless
# set) of the page's periodic commands, and SIGTERM ends the program with status 0. An abort or
# any other signal before that fails the test with the program's status.
set -uo pipefail
binary=$1
seconds=${VANTOREL_SMOKE_SECONDS:-20}
command -v Xvfb >/dev/null && command -v dbus-daemon >/dev/null || { echo "Xvfb or dbus-daemon missing"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/data" "$work/config" "$work/cache"
chmod 700 "$work/run"
log=$work/log

# Our own display and bus, so that the program is this script's child and its status is ours.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=2 2>"$work/buspid") || { echo "no session bus"; exit 1; }
pids+=("$(cat "$work/buspid")")
export DBUS_SESSION_BUS_ADDRESS=$bus

# The page's one remote resource (the type faces' style sheet) holds its load's end until it is
# answered, which a network that drops packets leaves for minutes: the window's only way out is a
# proxy on the loopback that ends every connection at once, so the load never waits on the network.
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    s.accept()[0].close()
' >"$work/proxy" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [[ -s $work/proxy ]] && break; sleep 0.1; done
[[ -s $work/proxy ]] || { echo "the proxy did not start"; exit 1; }
proxy=http://127.0.0.1:$(head -n1 "$work/proxy")

XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
http_proxy=$proxy https_proxy=$proxy no_proxy=127.0.0.1,localhost,::1 VANTOREL_BACKEND=gtk VANTOREL_LOG=shell::gtk=debug NO_COLOR=1 \
VANTOREL_VJOY_BACKEND=memory VANTOREL_INPUT_BACKEND=memory \
  "$binary" >"$log" 2>&1 &
app=$!

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# Sets status to the program's once it has ended: a number, with the signal's name when one ended it.
ended() {
  wait "$app"
  status=$?
  ((status > 128)) && status="$status ($(kill -l $((status - 128))))"
}

boot=(drivers_check_status vjoy_connect vjoy_update_settings scan_devices
      'plugin:session-store|session_store_init' 'plugin:sim-bridge|get_available_sims'
      'plugin:sim-bridge|auto_connect')
answered() { grep -qF "invoke $1 answered: " "$log"; }
booted() { for c in "${boot[@]}"; do answered "$c" || return 1; done; }

start=$SECONDS
alive=1
# Up for the whole period, and then until the boot is answered (a slow machine takes longer), but
# no longer than ctest waits, so that a boot that never ends is reported with its log.
while ((SECONDS - start < seconds)) || ! booted; do
  if ! kill -0 "$app" 2>/dev/null; then alive=0; break; fi
  ((SECONDS - start < seconds + 80)) || break
  sleep 0.5
done
if ((alive == 0)); then
  ended
  fail "the window ended after $((SECONDS - start)) s with status $status"
else
  up=$((SECONDS - start))
  for c in "${boot[@]}"; do answered "$c" || fail "never answered: $c"; done
  # Every call the page made has its answer, but for the few still running at this moment.
  unanswered=$(grep -o 'shell::gtk: invoke [^ ]* \(from\|answered:\)' "$log" |
               awk '{n[$3] += ($4 == "from") ? 1 : -1} END {for (c in n) if (n[c] > 1) print c, n[c]}')
  [[ -z $unanswered ]] || fail "calls without an answer after $up s: $unanswered"
  kill -TERM "$app"
  ended
  [[ $status == 0 ]] || fail "SIGTERM after $up s ended the program with status $status, not 0"
  grep -q "quitting on a termination signal" "$log" || fail "no quit logged on SIGTERM"
fi

for expected in 'window main: "Vantorel" 800x700' \
                'page loaded: vantorel-app://localhost/index.html' \
                'page title: "Vantorel - Transform USB Devices"' \
                'window size: 800x700 "Vantorel"'; do
  grep -qF "$expected" "$log" || fail "missing: $expected"
done
if ((failures)); then
  echo "--- log"
  grep -v -e dbus-daemon -e 'get_available_sims\|get_session' "$log" | tail -60
fi
exit $((failures > 0))
