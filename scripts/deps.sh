#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet on this machine.
# Idempotent: a second run installs nothing and prints nothing but its summary.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache
  lld  # links in a quarter of the default linker's time
  icoutils icnsutils  # icon.ico and icon.icns from the PNG icons
  python3  # scripts/check_target_graph.py
  clang-format  # the C++ layout check of .ci/run
  nlohmann-json3-dev libspdlog-dev libfmt-dev libyaml-cpp-dev
  libboost-dev libboost-system-dev libbrotli-dev brotli
  libhidapi-dev libsqlite3-dev libcurl4-openssl-dev libsecret-1-dev libssl-dev openssl curl
  libre2-dev  # the shell's "open" matches links in linear time, without recursion
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 gnome-keyring chromium nodejs npm
  webkit2gtk-driver  # WebKitWebDriver: the window's tests drive the real window with it
  libxtst-dev  # the window's tests press keys on the window's own notices (XTest)
  libfaketime  # the bridge's suite steps the wall clock of a child under it
  openbox  # a window manager for the window's tests of minimising (Xvfb alone has none)
  fonts-noto-color-emoji  # the flags and emoji of the screens
  fonts-ipafont-gothic  # Japanese (IPAGothic, 12 MB; fonts-noto-cjk would take 91 MB for scripts no screen uses)
  # The real kernel's suite (tests/vm): the machine, its initramfs, the device manager games find
  # joysticks through, and the game's SDL2.
  qemu-system-x86 busybox-static cpio kmod udev libsdl2-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node and npm may come from outside Debian's packages on a developer machine.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "deps: system packages present"
fi

# The front end's packages (the page's and ESLint's), each installed only when its lock file changed.
scripts/ui_packages.sh
