#!/bin/sh
# Inside the virtual machine (tests/vm/vm.sh), as root: the environment of a fresh login on a
# tmpfs, then the command.
set -e
export HOME=/tmp/home XDG_RUNTIME_DIR=/run/user/0 XDG_DATA_HOME=/tmp/home/.local/share
export XDG_CONFIG_HOME=/tmp/home/.config XDG_CACHE_HOME=/tmp/home/.cache TMPDIR=/tmp
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8
export GTEST_COLOR=no
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A desktop's device manager: games find joysticks through it (SDL asks libudev which input
# devices are joysticks, as udev's input_id tells). The devices that matter are made later, as
# the suites plug them, so the boot's own are left unannounced.
/lib/systemd/systemd-udevd --daemon --resolve-names=never
exec "$@"
