#!/usr/bin/env bash
# The desktop window under a virtual display: window "main" opens with its title and size, the
# page loads from the embedded table and one call from the page is answered.
set -uo pipefail
binary=$1
command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null || { echo "xvfb-run or dbus-run-session missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/data" "$work/config"
chmod 700 "$work/run"
log=$work/log
XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
VANTOREL_BACKEND=gtk VANTOREL_LOG=shell::gtk=debug NO_COLOR=1 \
VANTOREL_VJOY_BACKEND=memory VANTOREL_INPUT_BACKEND=memory \
  setsid timeout 90 xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$binary" >"$log" 2>&1 &
runner=$!
for _ in $(seq 1 600); do
  grep -q "invoke drivers_check_status answered: ok" "$log" && break
  kill -0 $runner 2>/dev/null || break
  sleep 0.1
done
kill -TERM -- -$runner 2>/dev/null
wait $runner 2>/dev/null
status=0
for expected in 'window main: "Vantorel" 800x700' \
                'page loaded: vantorel-app://localhost/index.html "Vantorel - Transform USB Devices"' \
                'window size: 800x700 "Vantorel"' \
                'invoke drivers_check_status answered: ok'; do
  if ! grep -qF "$expected" "$log"; then
    echo "missing: $expected"
    status=1
  fi
done
[[ $status -eq 0 ]] || { echo "--- log"; grep -v dbus-daemon "$log" | tail -40; }
exit $status
