#!/usr/bin/env bash
# Runs the Secret Service cases of the credentials tests against a real Secret Service: a fresh
# gnome-keyring, unlocked with a throw-away password, on a private session bus. Skipped (77)
# where neither is installed.
set -euo pipefail
tests=$1
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || exit 77

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -m 700 "$root/run"
export HOME=$root XDG_RUNTIME_DIR=$root/run XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config
unset DISPLAY WAYLAND_DISPLAY

exec dbus-run-session -- bash -c '
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
  done
  VANTOREL_SECRET_SERVICE_TEST=1 "$0" --gtest_filter="SecretService.*"
' "$tests"
