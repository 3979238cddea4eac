#!/bin/sh
# vJoy's installer on Linux, run elevated (pkexec) by the program. vJoy's stand-in creates its
# virtual joystick through /dev/uinput: load the module now and at every boot, and give the
# user at the seat access to the device node. Windows installer arguments ("/SILENT") are
# accepted and ignored.
set -eu

rules_dir=/etc/udev/rules.d
rule="$rules_dir/60-vantorel-uinput.rules"

mkdir -p "$rules_dir" /etc/modules-load.d
printf '%s\n' '# Written by Vantorel: the virtual joystick of its vJoy stand-in needs /dev/uinput.' \
  'KERNEL=="uinput", SUBSYSTEM=="misc", TAG+="uaccess", OPTIONS+="static_node=uinput"' > "$rule"
printf 'uinput\n' > /etc/modules-load.d/vantorel-uinput.conf

modprobe uinput || { echo "cannot load the uinput module" >&2; exit 1; }
udevadm control --reload-rules
udevadm trigger --subsystem-match=misc --sysname-match=uinput --action=change
udevadm settle --timeout=5 || true
