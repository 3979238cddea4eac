#!/bin/sh
# HidHide's installer on Linux, run elevated (pkexec) by the program. Hiding a device means the
# program grabs its input event nodes, so the user at the seat needs access to the event nodes
# of joysticks and other game controllers. Windows installer arguments ("/quiet",
# "/norestart") are accepted and ignored.
set -eu

rules_dir=/etc/udev/rules.d
rule="$rules_dir/61-vantorel-hidhide.rules"

mkdir -p "$rules_dir"
printf '%s\n' '# Written by Vantorel: hiding a game controller grabs its input event nodes.' \
  'SUBSYSTEM=="input", KERNEL=="event*", ENV{ID_INPUT_JOYSTICK}=="1", TAG+="uaccess"' > "$rule"

udevadm control --reload-rules
udevadm trigger --subsystem-match=input --action=change
udevadm settle --timeout=5 || true
