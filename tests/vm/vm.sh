#!/usr/bin/env bash
# Runs a command inside a virtual machine with Debian's own kernel, where uinput, uhid, hidraw,
# evdev and joydev are real:
#
#   tests/vm/vm.sh [--build DIR] [--cpus N] [--memory MiB] [--keep] -- COMMAND [ARGS...]
#
# QEMU's software emulation (no KVM needed) boots the kernel of Debian's linux-image-amd64,
# fetched with `apt-get download` and unpacked into DIR/vm (DIR: the build folder, default
# build). An initramfs built here from busybox-static loads the modules, mounts this machine's
# root read-only over 9p and runs COMMAND as root inside it (tests/vm/guest.sh), with the same
# paths as here, the runtime folders on a tmpfs and lo up. A folder of DIR/vm is shared
# writable: COMMAND finds it in $VM_OUT, and it is kept after the run with --keep. The exit
# code is COMMAND's; 125 when the machine could not run it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=build cpus=2 memory=2048 keep=0
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) echo "vm: unknown option $1" >&2; exit 2 ;;
  esac
done
(($#)) || { echo "usage: vm.sh [--build DIR] [--cpus N] [--memory MiB] [--keep] -- COMMAND [ARGS...]" >&2; exit 2; }
build=$(cd "$build" && pwd)
vm=$build/vm
mkdir -p "$vm"

fail() { echo "vm: $*" >&2; exit 125; }
for tool in qemu-system-x86_64 busybox cpio depmod modprobe dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/deps.sh"
done
# The initramfs has no libraries: its busybox must be busybox-static's.
[[ -x /bin/busybox ]] && ! ldd /bin/busybox >/dev/null 2>&1 || fail "busybox-static is missing: run scripts/deps.sh"

# ---- the kernel: Debian's image package, unpacked once into the build folder ------------------
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
kernel_root=$vm/kernel
if [[ ! -f $kernel_root/ready ]]; then
  package=$(kernel_package)
  [[ -n $package ]] || fail "apt cannot name the kernel package of linux-image-amd64: run apt-get update"
  rm -rf "$kernel_root" "$vm"/download
  mkdir -p "$vm"/download
  echo "vm: fetching $package" >&2
  (cd "$vm"/download && apt-get download -q "$package" >/dev/null 2>&1) ||
    fail "apt-get download $package failed"
  dpkg-deb -x "$vm"/download/*.deb "$kernel_root"
  rm -rf "$vm"/download
  version=$(ls "$kernel_root"/lib/modules)
  depmod -b "$kernel_root" "$version"
  echo "$version" > "$kernel_root"/ready
fi
version=$(cat "$kernel_root"/ready)
modules=(virtio_pci 9pnet_virtio 9p uinput uhid hid_generic evdev joydev)

# ---- the initramfs: busybox, the modules in load order, the init script ---------------------
initrd=$vm/initrd-$version.img
if [[ ! -f $initrd || $here/init -nt $initrd || $0 -nt $initrd ]]; then
  staging=$(mktemp -d "$vm/initrd.XXXXXX")
  mkdir -p "$staging"/{bin,dev,proc,sys,newroot,modules}
  cp /bin/busybox "$staging"/bin/busybox
  cp "$here"/init "$staging"/init
  chmod 755 "$staging"/init
  for module in "${modules[@]}"; do
    modprobe -d "$kernel_root" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
  done | awk '!seen[$0]++' | while read -r file; do
    cp "$file" "$staging"/modules/
    echo "/modules/$(basename "$file")"
  done > "$staging"/modules/order
  (cd "$staging" && find . | cpio -o -H newc --quiet | gzip -1) > "$initrd.next"
  mv "$initrd.next" "$initrd"
  rm -rf "$staging"
fi

# ---- one run --------------------------------------------------------------------------------
out=$(mktemp -d "$vm/run.XXXXXX")
cleanup() { ((keep)) || rm -rf "$out"; }
trap cleanup EXIT
{
  printf 'export VM_OUT=%q\n' "$out"
  printf 'cd %q 2>/dev/null || cd /\n' "$PWD"
  printf '%q ' "$here/guest.sh" "$@"
  echo
} > "$out"/command

# The machine mounts a tmpfs of its own over /tmp: the folders of the host's /tmp that this run
# needs (a checkout, a build folder or the working folder there) stay visible in it, named by
# their first component under /tmp, by what they are called and by what they are.
shared_tmp=()
for path in "$here" "$build" "$PWD" "$out"; do
  for form in "$path" "$(cd "$path" && pwd -P)"; do
    [[ $form == /tmp/?* ]] || continue
    name=${form#/tmp/}
    name=${name%%/*}
    [[ $name =~ ^[^[:space:]]+$ ]] || fail "a folder under /tmp with white space in its name cannot be shared: /tmp/$name"
    [[ " ${shared_tmp[*]} " == *" $name "* ]] || shared_tmp+=("$name")
  done
done
kept=$(IFS=/; echo "${shared_tmp[*]}")

# The machine's root, read-only; `multidevs=remap` keeps inode numbers unique across the host's
# mounts. The output folder is shared apart, writable, without caching so that both sides see
# each other's writes.
qemu=(qemu-system-x86_64 -nodefaults -no-user-config -machine q35,accel=tcg -cpu max -smp "$cpus" -m "$memory"
  -kernel "$kernel_root/boot/vmlinuz-$version" -initrd "$initrd"
  -append "console=ttyS0 quiet panic=-1 vm.out=$(cd "$out" && pwd -P) vm.keep=$kept"
  -display none -serial stdio -no-reboot
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap
  -virtfs "local,path=$out,mount_tag=out,security_model=none")
started=$SECONDS
"${qemu[@]}" </dev/null | sed -u -e 's/\r$//'
[[ -f $out/exit-code ]] || fail "the machine ended without running the command ($((SECONDS - started)) s)"
code=$(cat "$out"/exit-code)
echo "vm: exit $code after $((SECONDS - started)) s" >&2
exit "$code"
