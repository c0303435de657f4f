# shellcheck shell=bash disable=SC2054  # commas inside QEMU option values
# QEMU test guests: a Linux guest that reaches an emulated SCSI CD drive through virtio-scsi,
# so that programs talk to a real SCSI stack (sg, sr, and Wine's pass-through on top of them).
# Source it from bash; the functions work under `set -euo pipefail`.
#
# Directories
#   VDU_CACHE_DIR   downloads kept across clones (default ~/.cache/vantora-vdu): the kernel
#                   package and its unpacked tree, the i386 Wine packages, the Debian guest's
#                   image.
#   QEMU_BUILD      build/qemu of this repository: the kernel the guests boot (vmlinuz, the
#                   vmlinux unpacked from it, and the modules they load, hard-linked from the
#                   cache), probes, images, prefixes. A second run needs no download; a fresh
#                   clone on the same machine needs none either.
#
# Functions (each says more where it is defined)
#   qemu_install_deps                     Debian packages, installed only when missing
#   qemu_kernel_prepare                   sets QEMU_KERNEL and QEMU_MODULE_DIR
#   qemu_debian_image                     sets QEMU_DEBIAN_IMAGE, QEMU_DEBIAN_KERNEL,
#                                         QEMU_DEBIAN_INITRD: Debian 12 with systemd as PID 1
#   qemu_build_sgprobe                    sets QEMU_SGPROBE (static, goes into every image)
#   qemu_build_initramfs OUT PAYLOAD [MODULE...]   (QEMU_INIT to use another /init)
#   qemu_make_iso OUT [DIR]               a small data disc
#   qemu_boot OPTIONS                     boots, waits, returns the guest script's status
#   qemu_trace_cdbs TRACE [FROM [TO]]     the CDBs the drive received between two markers
#   qemu_qmp SOCKET COMMAND [ARGS-JSON]   one QMP command to a guest booted with --qmp
#   qemu_stop DIR...                      ends guests still running (for EXIT traps)
#   qemu_wait_console DIR PATTERN [SECS]  waits for a line on a running guest's console
#   qemu_console_section DIR NAME         what a guest script printed with vdu_section
#
# Markers: a guest script calls vdu_mark N (guest/functions.sh, guest/wine-session.sh), i.e.
# `sgprobe --mark N /dev/sg0`, before each program it wants to look at. That is an INQUIRY
# with allocation length 0xF000+N, sent on the drive's own queue, so it lands in the drive's
# trace in order with everything else (QEMU's trace has no time stamps to split by);
# qemu_trace_cdbs splits the trace there. It goes through the sg node: opening sr makes the
# kernel send commands of its own.

QEMU_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VDU_ROOT=${VDU_ROOT:-$(cd "$QEMU_LIB_DIR/../.." && pwd)}
VDU_CACHE_DIR=${VDU_CACHE_DIR:-$HOME/.cache/vantora-vdu}
QEMU_BUILD=${QEMU_BUILD:-$VDU_ROOT/build/qemu}

# Load order matters: busybox insmod resolves nothing by itself.
QEMU_SCSI_MODULES=(scsi_common scsi_mod cdrom sr_mod sg virtio_ring virtio virtio_pci_legacy_dev
  virtio_pci_modern_dev virtio_pci virtio_scsi)
QEMU_9P_MODULES=(netfs fscache 9pnet 9pnet_virtio 9p overlay)
# The Linux SCSI target with a user-space device on the loopback fabric (scripts/qemu-stack.sh).
QEMU_TARGET_MODULES=(crct10dif_common crc-t10dif configfs target_core_mod uio target_core_user
  tcm_loop)
# A USB mass-storage device of our own on dummy_hcd, made through configfs and FunctionFS
# (tests/qemu/usb-up.sh; after configfs and the SCSI modules).
QEMU_USB_MODULES=(usb-common usbcore udc-core libcomposite usb_f_fs dummy_hcd usb-storage uas)

qemu_log() { printf 'qemu: %s\n' "$*" >&2; }

# Seconds since the epoch with milliseconds, for the timing lines.
qemu_now() { date +%s.%3N; }
qemu_elapsed() { awk -v a="$1" -v b="$(qemu_now)" 'BEGIN { printf "%.1f", b - a }'; }

# qemu_install_deps: the project's Debian packages, the guests' among them; apt is touched
# only when something is missing.
qemu_install_deps() { bash "$VDU_ROOT/scripts/install-deps.sh" >&2; }

# Runs "$@" holding the cache's lock, so that two runs never unpack into the same place.
qemu_with_cache_lock() { qemu_with_lock "$VDU_CACHE_DIR/.lock" 900 "$@"; }

# qemu_with_lock FILE SECONDS COMMAND...: runs COMMAND holding the lock FILE, waiting for it
# at most SECONDS.
qemu_with_lock() {
  local file=$1 seconds=$2
  shift 2
  mkdir -p "$(dirname "$file")"
  (
    flock -w "$seconds" 9 || { qemu_log "lock busy: $file"; exit 1; }
    "$@"
  ) 9>"$file"
}

# qemu_apt_download DIR PACKAGE...: apt-get download into DIR, through a scratch folder so
# that an interrupted download never leaves a half-written .deb under its final name.
qemu_apt_download() {
  local dir=$1
  shift
  mkdir -p "$dir"
  rm -rf "$dir"/.partial.*
  local part
  part=$(mktemp -d "$dir/.partial.XXXXXX")
  # apt drops to the _apt user for downloads; let it write here.
  chmod 0777 "$part"
  if ! (cd "$part" && apt-get download "$@" >apt.log 2>&1); then
    sed 's/^/  apt: /' "$part/apt.log" | tail -n 5 >&2
    rm -rf "$part"
    return 1
  fi
  local deb
  for deb in "$part"/*.deb; do
    dpkg-deb --info "$deb" >/dev/null || { rm -rf "$part"; return 1; }
    mv -f "$deb" "$dir/"
  done
  rm -rf "$part"
}

# The kernel package the guests boot: VDU_QEMU_KERNEL_PACKAGE, else one already unpacked in
# the cache (newest), else what linux-image-amd64 depends on now.
qemu_kernel_package() {
  if [[ -n ${VDU_QEMU_KERNEL_PACKAGE:-} ]]; then
    echo "$VDU_QEMU_KERNEL_PACKAGE"
    return
  fi
  local have
  have=$(find "$VDU_CACHE_DIR/kernel" -mindepth 2 -maxdepth 2 -name .complete 2>/dev/null |
    sed 's|/.complete$||; s|.*/||' | sort -V | tail -n 1 || true)
  if [[ -n $have ]]; then
    echo "linux-image-$have"
    return
  fi
  local pkg
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
  if [[ -z $pkg ]]; then
    apt-get update -qq >/dev/null 2>&1 || true
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
  fi
  [[ -n $pkg ]] || { qemu_log "cannot tell which kernel package linux-image-amd64 is"; return 1; }
  echo "$pkg"
}

# Fills $VDU_CACHE_DIR/kernel/KVER with the unpacked package and a modules.dep (the package
# ships none); .complete marks a finished one.
qemu_kernel_fetch_locked() {
  local pkg=$1 kver=${1#linux-image-}
  local tree=$VDU_CACHE_DIR/kernel/$kver
  [[ -f $tree/.complete ]] && return 0
  local deb
  deb=$(find "$VDU_CACHE_DIR/debs" -maxdepth 1 -name "${pkg}_*_amd64.deb" 2>/dev/null |
    sort -V | tail -n 1 || true)
  if [[ -z $deb ]]; then
    qemu_log "downloading $pkg"
    qemu_apt_download "$VDU_CACHE_DIR/debs" "$pkg" || return 1
    deb=$(find "$VDU_CACHE_DIR/debs" -maxdepth 1 -name "${pkg}_*_amd64.deb" | sort -V | tail -n 1)
    [[ -n $deb ]] || { qemu_log "no $pkg package after download"; return 1; }
  fi
  local tmp=$VDU_CACHE_DIR/kernel/.unpack.$$
  rm -rf "$tmp" "$tree"
  mkdir -p "$tmp"
  dpkg-deb -x "$deb" "$tmp"
  # Some kernels ship compressed modules; busybox insmod wants plain ones.
  find "$tmp/lib/modules" \( -name '*.ko.xz' -exec xz -d {} + \) -o \
    \( -name '*.ko.zst' -exec zstd -q -d --rm {} + \)
  depmod -b "$tmp" "$kver"
  touch "$tmp/.complete"
  mv "$tmp" "$tree"
}

# The uncompressed kernel, when it can be booted as it is (PVH entry): under TCG, unpacking
# Debian's xz kernel costs the guest about 5 s at every boot.
qemu_kernel_unpack_vmlinux() {
  local kdir=$1 offset
  grep -q '^CONFIG_PVH=y' "$kdir/config" || return 0
  offset=$(LC_ALL=C grep -abo $'\xfd7zXZ\x00' "$kdir/vmlinuz" | head -n 1 | cut -d: -f1 || true)
  [[ -n $offset ]] || return 0
  # xz stops after its stream; tail may then die of SIGPIPE, which is no failure.
  if xz -dc --single-stream < <(tail -c +$((offset + 1)) "$kdir/vmlinuz") >"$kdir/vmlinux.tmp" 2>/dev/null &&
    [[ $(head -c 4 "$kdir/vmlinux.tmp" | od -An -tx1 | tr -d ' ') == 7f454c46 ]]; then
    mv -f "$kdir/vmlinux.tmp" "$kdir/vmlinux"
  else
    rm -f "$kdir/vmlinux.tmp"
  fi
}

# qemu_kernel_prepare: QEMU_KERNEL (vmlinux, or vmlinuz) and QEMU_MODULE_DIR (flat NAME.ko files) under
# build/qemu/kernel/KVER, taken from the cache, which is filled from Debian's mirror once.
qemu_kernel_prepare() {
  local modules=("${QEMU_SCSI_MODULES[@]}" "${QEMU_9P_MODULES[@]}" "${QEMU_TARGET_MODULES[@]}"
    "${QEMU_USB_MODULES[@]}")
  local kdir m
  kdir=$(find "$QEMU_BUILD/kernel" -mindepth 2 -maxdepth 2 -name .complete 2>/dev/null |
    sed 's|/.complete$||' | sort -V | tail -n 1 || true)
  if [[ -n ${VDU_QEMU_KERNEL_PACKAGE:-} ]]; then
    kdir=$QEMU_BUILD/kernel/${VDU_QEMU_KERNEL_PACKAGE#linux-image-}
    [[ -f $kdir/.complete ]] || kdir=""
  fi
  # One made before a module joined the lists is made again.
  for m in "${modules[@]}"; do
    [[ -z $kdir || -f $kdir/modules/$m.ko ]] || kdir=""
  done
  if [[ -z $kdir ]]; then
    local pkg kver
    pkg=$(qemu_kernel_package)
    kver=${pkg#linux-image-}
    if ! qemu_with_cache_lock qemu_kernel_fetch_locked "$pkg"; then
      # Lists older than the mirror name a package it no longer has.
      qemu_log "updating the package lists and trying once more"
      apt-get update -qq >/dev/null 2>&1 || true
      pkg=$(qemu_kernel_package)
      kver=${pkg#linux-image-}
      qemu_with_cache_lock qemu_kernel_fetch_locked "$pkg"
    fi
    local tree=$VDU_CACHE_DIR/kernel/$kver
    kdir=$QEMU_BUILD/kernel/$kver
    rm -rf "$kdir"
    mkdir -p "$kdir/modules"
    # Hard links when the cache is on the same file system, copies otherwise.
    cp -l "$tree/boot/vmlinuz-$kver" "$kdir/vmlinuz" 2>/dev/null ||
      cp "$tree/boot/vmlinuz-$kver" "$kdir/vmlinuz"
    cp "$tree/boot/config-$kver" "$kdir/config"
    for m in "${modules[@]}"; do
      local path
      path=$(find "$tree/lib/modules/$kver/kernel" -name "$m.ko" | head -n 1)
      [[ -n $path ]] || { qemu_log "module $m not in $pkg"; return 1; }
      cp -l "$path" "$kdir/modules/" 2>/dev/null || cp "$path" "$kdir/modules/"
    done
    qemu_kernel_unpack_vmlinux "$kdir"
    touch "$kdir/.complete"
  fi
  QEMU_KERNEL=$kdir/vmlinuz
  if [[ -f $kdir/vmlinux ]]; then QEMU_KERNEL=$kdir/vmlinux; fi
  QEMU_MODULE_DIR=$kdir/modules
}

# The Debian 12 guest with systemd as PID 1 (scripts/qemu-systemd.sh, scripts/qemu/debian_guest.py):
# a root file system made by mmdebstrap from the mirrors this machine's apt uses, with the
# distribution kernel and the initrd initramfs-tools made for it, openssh-server and python3,
# and the files of tests/qemu/systemd/image (the ssh key of the run, the network). Made once
# per machine into $VDU_CACHE_DIR/debian/KEY: rootfs.img (raw ext4), vmlinuz, initrd.img. KEY
# is a hash of the recipe: the packages, what is left out, the image's own files, and the apt
# sources of this machine. A new version on the mirror does not make it again (the guest tests
# our package, not Debian's latest); a change of the recipe or of the mirror does. Guests boot
# it through a copy-on-write overlay, never writing it. VDU_QEMU_DEBIAN_REBUILD=1 makes it again.
QEMU_DEBIAN_PACKAGES=(systemd-sysv udev kmod openssh-server python3 linux-image-amd64)
# Never used in the guest: kept out of the image, which is then made in half the time.
QEMU_DEBIAN_EXCLUDE=(/usr/share/doc/ /usr/share/man/ /usr/share/info/ /usr/share/locale/
  kernel/sound/ kernel/drivers/gpu/ kernel/drivers/media/ kernel/drivers/net/wireless/
  kernel/drivers/net/ethernet/ kernel/drivers/infiniband/ kernel/drivers/iio/
  kernel/drivers/staging/ kernel/drivers/comedi/ kernel/drivers/hwmon/ kernel/drivers/isdn/
  kernel/drivers/bluetooth/ kernel/drivers/mtd/ kernel/net/wireless/ kernel/net/mac80211/
  kernel/net/bluetooth/)
QEMU_DEBIAN_IMAGE_FILES=$VDU_ROOT/tests/qemu/systemd/image

# The apt sources of this machine, as mmdebstrap takes them (files ending .list or .sources).
qemu_debian_sources() {
  local f
  if grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list 2>/dev/null; then
    echo /etc/apt/sources.list
  fi
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && echo "$f"
  done
}

qemu_debian_key() {
  local f
  {
    echo "suite $1"
    # How it is made: a change there makes it again.
    declare -f qemu_debian_hook qemu_debian_build_locked
    printf 'package %s\n' "${QEMU_DEBIAN_PACKAGES[@]}"
    printf 'exclude %s\n' "${QEMU_DEBIAN_EXCLUDE[@]}"
    while read -r f; do
      printf 'source %s\n' "$f"
      cat "$f"
    done < <(qemu_debian_sources)
    (cd "$QEMU_DEBIAN_IMAGE_FILES" && find . -type f -printf '%P %m\n' | LC_ALL=C sort &&
      find . -type f -print0 | LC_ALL=C sort -z | xargs -0 cat)
  } | sha256sum | cut -c1-16
}

# Run by mmdebstrap in the new root ($2): "essential" after the Essential packages, before the
# rest (initramfs-tools then finds its settings there), "customize" at the end.
qemu_debian_hook() {
  local phase=$1 root=$2
  cp -r --preserve=mode "$QEMU_DEBIAN_IMAGE_FILES/." "$root/"
  [[ $phase == customize ]] || return 0
  # No key is built in: the guest makes its host key at its first boot, the run brings its own.
  rm -f "$root"/etc/ssh/ssh_host_*
  # The root is mounted read-write from the kernel's command line; no fstab entry waits for it.
  echo '# the root file system comes from the kernel command line' >"$root/etc/fstab"
  systemctl --root="$root" enable systemd-networkd.service vdu-guest-keys.service >/dev/null 2>&1
  # Nothing waits for the network to come "online", and nobody logs in on a console.
  systemctl --root="$root" disable systemd-networkd-wait-online.service >/dev/null 2>&1 || true
  systemctl --root="$root" mask serial-getty@ttyS0.service getty@tty1.service getty-static.service \
    >/dev/null 2>&1
}

qemu_debian_build_locked() {
  local key=$1 suite=$2 dir=$VDU_CACHE_DIR/debian/$1
  [[ -f $dir/.complete && ${VDU_QEMU_DEBIAN_REBUILD:-0} != 1 ]] && return 0
  local tmp=$VDU_CACHE_DIR/debian/.build.$$ sources=() options=() pattern
  rm -rf "$tmp"
  mkdir -p "$tmp"
  mapfile -t sources < <(qemu_debian_sources)
  ((${#sources[@]})) || { qemu_log "no apt sources on this machine"; return 1; }
  for pattern in "${QEMU_DEBIAN_EXCLUDE[@]}"; do
    if [[ $pattern == kernel/* ]]; then
      options+=(--dpkgopt="path-exclude=/lib/modules/*/$pattern*"
        --dpkgopt="path-exclude=/usr/lib/modules/*/$pattern*")
    else
      options+=(--dpkgopt="path-exclude=$pattern*")
    fi
  done
  local hook
  hook="bash $(printf %q "$QEMU_LIB_DIR/debian-hook.sh")"
  qemu_log "making the Debian $suite guest image (once per machine; mmdebstrap: $tmp/mmdebstrap.log)"
  if ! mmdebstrap --mode=root --variant=essential --include="$(IFS=,; echo "${QEMU_DEBIAN_PACKAGES[*]}")" \
    --aptopt='APT::Install-Recommends "false"' "${options[@]}" \
    --essential-hook="$hook essential \"\$1\"" --customize-hook="$hook customize \"\$1\"" \
    "$suite" "$tmp/root" "${sources[@]}" >"$tmp/mmdebstrap.log" 2>&1; then
    tail -n 20 "$tmp/mmdebstrap.log" | sed 's/^/  mmdebstrap: /' >&2
    return 1
  fi
  local kernel initrd
  kernel=$(find "$tmp/root/boot" -name 'vmlinuz-*' | sort -V | tail -n 1)
  initrd=$(find "$tmp/root/boot" -name 'initrd.img-*' | sort -V | tail -n 1)
  [[ -n $kernel && -n $initrd ]] || { qemu_log "no kernel or initrd in the new root"; return 1; }
  mv "$kernel" "$tmp/vmlinuz"
  mv "$initrd" "$tmp/initrd.img"
  # Room for the packages and traces of a run; the file is sparse.
  mkfs.ext4 -q -F -L vdu-root -d "$tmp/root" "$tmp/rootfs.img" 2G
  rm -rf "$tmp/root"
  touch "$tmp/.complete"
  rm -rf "$dir"
  mv "$tmp" "$dir"
}

# qemu_debian_image: QEMU_DEBIAN_IMAGE, QEMU_DEBIAN_KERNEL and QEMU_DEBIAN_INITRD (see above).
qemu_debian_image() {
  local suite key dir
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  key=$(qemu_debian_key "$suite")
  dir=$VDU_CACHE_DIR/debian/$key
  if [[ ! -f $dir/.complete || ${VDU_QEMU_DEBIAN_REBUILD:-0} == 1 ]]; then
    # A lock of its own: making the image takes minutes, the other downloads need not wait.
    qemu_with_lock "$VDU_CACHE_DIR/debian/.lock" 3600 qemu_debian_build_locked "$key" "$suite" ||
      return 1
  fi
  touch "$dir"
  # Images of older recipes: the two newest stay (another clone may still boot one).
  find "$VDU_CACHE_DIR/debian" -mindepth 1 -maxdepth 1 -type d -name '????????????????' \
    -printf '%T@ %p\n' | sort -rn | tail -n +3 | cut -d' ' -f2- | xargs -r rm -rf
  # shellcheck disable=SC2034  # for the scripts that source this file
  QEMU_DEBIAN_IMAGE=$dir/rootfs.img QEMU_DEBIAN_KERNEL=$dir/vmlinuz \
    QEMU_DEBIAN_INITRD=$dir/initrd.img
}

# qemu_build_sgprobe: tests/qemu/sgprobe.c, static, rebuilt when the source is newer.
qemu_build_sgprobe() {
  QEMU_SGPROBE=$QEMU_BUILD/bin/sgprobe
  local src=$VDU_ROOT/tests/qemu/sgprobe.c
  if [[ ! -x $QEMU_SGPROBE || $src -nt $QEMU_SGPROBE ]]; then
    mkdir -p "$QEMU_BUILD/bin"
    gcc -static -O2 -Wall -Wextra -o "$QEMU_SGPROBE.tmp" "$src"
    mv -f "$QEMU_SGPROBE.tmp" "$QEMU_SGPROBE"
  fi
}

# qemu_build_initramfs OUT PAYLOAD [MODULE...]: a gzip'd cpio with static busybox, sgprobe,
# the /init (QEMU_INIT, default scripts/qemu/guest/init), the modules in load order (default:
# the SCSI ones) and the files of the directory PAYLOAD (may be "") copied over the root, e.g.
# a /test.sh, which the init runs. Users: root, tester (uid 1000, not in cdrom) and
# cduser (uid 1001, in cdrom).
qemu_build_initramfs() {
  local out=$1 payload=$2
  shift 2
  local modules=("$@")
  ((${#modules[@]})) || modules=("${QEMU_SCSI_MODULES[@]}")
  [[ -n ${QEMU_MODULE_DIR:-} ]] || qemu_kernel_prepare
  [[ -n ${QEMU_SGPROBE:-} ]] || qemu_build_sgprobe
  local init=${QEMU_INIT:-$QEMU_LIB_DIR/guest/init}
  local stage
  mkdir -p "$QEMU_BUILD/tmp" "$(dirname "$out")"
  stage=$(mktemp -d "$QEMU_BUILD/tmp/initramfs.XXXXXX")
  mkdir -p "$stage"/{bin,sbin,etc/vdu,lib/modules,proc,sys,dev,tmp,run,mnt,newroot,results,root,home}
  cp /bin/busybox "$stage/bin/busybox"
  cp "$QEMU_SGPROBE" "$stage/bin/sgprobe"
  cp "$init" "$stage/init"
  cp "$QEMU_LIB_DIR/guest/functions.sh" "$stage/etc/vdu/functions.sh"
  chmod 0755 "$stage/init"
  local m
  for m in "${modules[@]}"; do
    [[ -f $QEMU_MODULE_DIR/$m.ko ]] || { qemu_log "no module $m in $QEMU_MODULE_DIR"; rm -rf "$stage"; return 1; }
    cp "$QEMU_MODULE_DIR/$m.ko" "$stage/lib/modules/"
    echo "$m" >>"$stage/etc/vdu/modules"
  done
  # Debian's numbers, so that files and nodes read the same in the chroot of the Wine guest.
  printf '%s\n' root:x:0:0:root:/root:/bin/sh tester:x:1000:1000:tester:/home/tester:/bin/sh \
    cduser:x:1001:1001:cduser:/home/cduser:/bin/sh >"$stage/etc/passwd"
  printf '%s\n' root:x:0: cdrom:x:24:cduser tester:x:1000: cduser:x:1001: >"$stage/etc/group"
  mkdir -p "$stage/home/tester" "$stage/home/cduser"
  chown 1000:1000 "$stage/home/tester"
  chown 1001:1001 "$stage/home/cduser"
  [[ -n $payload ]] && cp -a "$payload/." "$stage/"
  (cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$out.tmp"
  mv -f "$out.tmp" "$out"
  rm -rf "$stage"
}

# qemu_make_iso OUT [DIR]: an ISO 9660 disc with the files of DIR (a small text file if none).
qemu_make_iso() {
  local out=$1 dir=${2:-}
  local tmp=""
  if [[ -z $dir ]]; then
    tmp=$(mktemp -d)
    echo "vdu test disc" >"$tmp/README.TXT"
    dir=$tmp
  fi
  mkdir -p "$(dirname "$out")"
  genisoimage -quiet -V VDU_TEST -J -r -o "$out.tmp" "$dir"
  mv -f "$out.tmp" "$out"
  [[ -z $tmp ]] || rm -rf "$tmp"
}

# QEMU's -device and -drive split on commas; a comma in a value is written twice.
qemu_opt_escape() { printf '%s' "${1//,/,,}"; }

# qemu_boot OPTIONS: boots a guest, waits for it to power off, and returns the status of the
# guest's script (the init prints it as "@@VDU-EXIT N" on the console).
#   --initrd FILE        the image (required)
#   --dir DIR            run directory (required): console.log (the guest's console),
#                        trace.log (with --trace), qemu.err, timing
#   --disc ISO           a disc in the drive; without it the drive is empty
#   --no-drive           no drive at all (the controller stays)
#   --vendor V --product P --revision R   what the drive's INQUIRY says (8/16/4 characters)
#   --trace              log every CDB the drive receives into DIR/trace.log
#   --hostroot           share this machine's / read-only (tag hostroot) and have the init
#                        build /newroot: an overlay of it with a tmpfs on top, in which the
#                        guest's script runs (chroot)
#   --lower DIR          one more read-only layer above the host root (tag lower1)
#   --results DIR        a writable share, /results in the guest (/vdu-results in the chroot)
#   --run PATH           the script the init runs (default /test.sh; inside the chroot with
#                        --hostroot)
#   --env NAME=VALUE     exported to the guest's script (repeatable; no spaces in VALUE)
#   --memory MB (512)  --smp N (1)  --timeout SECONDS (120)
#   --qmp                a QMP socket DIR/qmp.sock (see qemu_qmp; the drive's id is "cd")
# Returns 124 when the time ran out (the guest is killed), 125 when the guest ended without
# saying its status.
qemu_boot() {
  local initrd="" dir="" disc="" drive=1 vendor="VANTORA" product="QEMU CD-ROM" revision="1.00"
  local trace=0 hostroot=0 lower="" results="" run="" memory=512 smp=1 timeout=120 qmp=0
  local envs=()
  while (($#)); do
    case $1 in
      --initrd) initrd=$2; shift 2 ;;
      --dir) dir=$2; shift 2 ;;
      --disc) disc=$2; shift 2 ;;
      --no-drive) drive=0; shift ;;
      --vendor) vendor=$2; shift 2 ;;
      --product) product=$2; shift 2 ;;
      --revision) revision=$2; shift 2 ;;
      --trace) trace=1; shift ;;
      --hostroot) hostroot=1; shift ;;
      --lower) lower=$2; shift 2 ;;
      --results) results=$2; shift 2 ;;
      --run) run=$2; shift 2 ;;
      --env) envs+=("$2"); shift 2 ;;
      --memory) memory=$2; shift 2 ;;
      --smp) smp=$2; shift 2 ;;
      --timeout) timeout=$2; shift 2 ;;
      --qmp) qmp=1; shift ;;
      *) qemu_log "qemu_boot: unknown option $1"; return 2 ;;
    esac
  done
  [[ -n $initrd && -n $dir ]] || { qemu_log "qemu_boot: --initrd and --dir are required"; return 2; }
  [[ -n ${QEMU_KERNEL:-} ]] || qemu_kernel_prepare
  mkdir -p "$dir"
  rm -f "$dir/console.log" "$dir/trace.log" "$dir/qemu.err" "$dir/qmp.sock" "$dir/timing" \
    "$dir/qemu.pid"

  local append="console=ttyS0 quiet panic=-1 mitigations=off vdu.drive=$drive"
  ((hostroot)) && append+=" vdu.root=overlay"
  [[ -n $run ]] && append+=" vdu.run=$run"
  local e
  for e in "${envs[@]}"; do append+=" vdu.env=$e"; done

  local args=(-nodefaults -no-user-config -machine pc -m "$memory" -smp "$smp" -display none
    -no-reboot -nic none -kernel "$QEMU_KERNEL" -initrd "$initrd" -append "$append"
    -chardev "file,id=con0,path=$(qemu_opt_escape "$dir/console.log")" -serial chardev:con0
    -pidfile "$dir/qemu.pid"
    -device virtio-scsi-pci,id=scsi0)
  if ((drive)); then
    args+=(-device "scsi-cd,id=cd,bus=scsi0.0,drive=cd0,vendor=$(qemu_opt_escape "$vendor"),product=$(qemu_opt_escape "$product"),ver=$(qemu_opt_escape "$revision")")
    if [[ -n $disc ]]; then
      args+=(-drive "if=none,id=cd0,media=cdrom,format=raw,readonly=on,file=$(qemu_opt_escape "$disc")")
    else
      args+=(-drive if=none,id=cd0,media=cdrom)
    fi
  fi
  if ((trace)); then
    # parsed: every command's opcode; new_request: the whole CDB of those the disk code
    # takes (not of those refused early: unit attention, unknown group); parse_bad: opcodes
    # of groups 3, 6 and 7 (0x60-0x7F, 0xC0-0xFF), whose length QEMU does not know.
    args+=(-trace enable=scsi_req_parsed -trace enable=scsi_req_parse_bad
      -trace enable=scsi_disk_new_request -D "$dir/trace.log")
  fi
  if ((hostroot)); then
    args+=(-fsdev local,id=fsroot,path=/,security_model=none,readonly=on,multidevs=remap
      -device virtio-9p-pci,fsdev=fsroot,mount_tag=hostroot)
  fi
  if [[ -n $lower ]]; then
    args+=(-fsdev "local,id=fslower,path=$(qemu_opt_escape "$lower"),security_model=none,readonly=on,multidevs=remap"
      -device virtio-9p-pci,fsdev=fslower,mount_tag=lower1)
  fi
  if [[ -n $results ]]; then
    mkdir -p "$results"
    rm -f "$results/exit-status"
    args+=(-fsdev "local,id=fsresults,path=$(qemu_opt_escape "$results"),security_model=none"
      -device virtio-9p-pci,fsdev=fsresults,mount_tag=results)
  fi
  ((qmp)) && args+=(-qmp "unix:$(qemu_opt_escape "$dir/qmp.sock"),server=on,wait=off")

  local start rc=0
  start=$(qemu_now)
  timeout -k 5 "$timeout" qemu-system-x86_64 "${args[@]}" </dev/null >"$dir/qemu.out" \
    2>"$dir/qemu.err" || rc=$?
  printf 'wall %s\n' "$(qemu_elapsed "$start")" >"$dir/timing"
  grep -a '^@@VDU-' "$dir/console.log" 2>/dev/null | tr -d '\r' >>"$dir/timing" || true
  if ((rc == 124 || rc == 137)); then
    qemu_log "guest timed out after ${timeout}s (console: $dir/console.log)"
    return 124
  fi
  if ((rc != 0)); then
    qemu_log "qemu failed with $rc:"
    sed 's/^/  /' "$dir/qemu.err" >&2
    return 125
  fi
  local status
  status=$(grep -a '^@@VDU-EXIT ' "$dir/console.log" | tail -n 1 | awk '{ print $2 }' |
    tr -d '\r' || true)
  if [[ -z $status ]]; then
    qemu_log "guest ended without a status (console: $dir/console.log)"
    return 125
  fi
  return "$status"
}

# qemu_wait_console DIR PATTERN [SECONDS]: waits (default 60 s) until a line of the guest's
# console matches the extended regular expression PATTERN; fails on time-out or when the
# guest is gone. With a guest booted in the background, this is how the host learns that the
# guest script reached a point, e.g. before it changes the disc through QMP. Give each boot a
# fresh DIR: a console.log left from an earlier boot would answer at once.
qemu_wait_console() {
  local dir=$1 pattern=$2 limit=${3:-60} i
  for ((i = 0; i < limit * 10; i++)); do
    if [[ -f $dir/console.log ]]; then
      tr -d '\r' <"$dir/console.log" | grep -aqE -- "$pattern" && return 0
      grep -aq '^@@VDU-EXIT ' "$dir/console.log" && return 1
    fi
    sleep 0.1
  done
  return 1
}

# qemu_stop DIR...: ends the guests booted with those run directories, if still running
# (for a caller's EXIT trap: a guest otherwise lives on until its time limit).
qemu_stop() {
  local dir pid
  for dir in "$@"; do
    pid=$(cat "$dir/qemu.pid" 2>/dev/null || true)
    [[ -n $pid ]] || continue
    # The pid may be reused: only a QEMU of this run directory.
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$dir/console.log"; then
      kill "$pid" 2>/dev/null || true
    fi
  done
}

# qemu_console_section DIR NAME: what a guest printed between "@@BEGIN NAME" and
# "@@END NAME rc=N" (see guest/functions.sh), the END line last.
qemu_console_section() {
  tr -d '\r' <"$1/console.log" | awk -v n="$2" '
    $1 == "@@BEGIN" && $2 == n { on = 1; next }
    $1 == "@@END" && $2 == n { print; on = 0; exit }
    on { print }'
}

# qemu_guest_seconds DIR WHAT: the guest's uptime at an "@@VDU-WHAT" line (READY, EXIT).
qemu_guest_seconds() {
  awk -v w="@@VDU-$2" '$1 == w { for (i = 2; i <= NF; i++) if ($i ~ /^uptime=/) { sub(/uptime=/, "", $i); print $i; exit } }' \
    "$1/timing"
}

# qemu_trace_cdbs TRACE [FROM [TO]]: the CDBs the drive received after marker FROM and before
# marker TO (numbers; default: from the start, to the end), one per line in upper-case hex
# without spaces, markers left out. Where QEMU logs no whole CDB (see qemu_boot --trace) the
# line holds the opcode alone, two digits.
qemu_trace_cdbs() {
  local trace=$1 from=${2:-start} to=${3:-end}
  awk -v from="$from" -v to="$to" '
    function flush() {
      if (pending == "") return
      cdb = pending; pending = ""
      if (cdb ~ /^120000F[0-9A-F][0-9A-F][0-9A-F]00$/) {
        n = hexval(substr(cdb, 8, 3))
        if (from != "start" && n == from + 0) inside = 1
        else if (to != "end" && n == to + 0) { inside = 0; done = 1 }
        return
      }
      if (inside && !done) print cdb
    }
    function hexval(s,   i, v) {
      v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1
      return v
    }
    BEGIN { inside = (from == "start"); done = 0; pending = "" }
    /(^|:)scsi_req_parsed / {
      flush()
      for (i = 1; i <= NF; i++) { if ($i == "tag") tag = $(i + 1); if ($i == "command") op = $(i + 1) }
      pending = sprintf("%02X", op + 0); ptag = tag + 0
      next
    }
    /(^|:)scsi_req_parse_bad / {
      flush()
      for (i = 1; i <= NF; i++) if ($i == "command") op = $(i + 1)
      pending = sprintf("%02X", op + 0); flush()
      next
    }
    /(^|:)scsi_disk_new_request / {
      s = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^tag=/) { t = $i; sub(/^tag=0x/, "", t) }
        if ($i ~ /^0x[0-9a-fA-F][0-9a-fA-F]$/) s = s toupper(substr($i, 3))
      }
      if (pending != "" && hexval(toupper(t)) == ptag) pending = s
      else { flush(); pending = s }
      flush()
      next
    }
    END { flush() }
  ' "$trace"
}

# qemu_qmp SOCKET COMMAND [ARGUMENTS-JSON]: one QMP command to a guest booted with --qmp, e.g.
#   qemu_qmp DIR/qmp.sock blockdev-open-tray '{"id": "cd"}'
#   qemu_qmp DIR/qmp.sock blockdev-change-medium '{"id": "cd", "filename": "/x.iso", "format": "raw"}'
#   qemu_qmp DIR/qmp.sock blockdev-remove-medium '{"id": "cd"}'   (tray open first)
# Prints the answer; fails when QMP answers with an error.
qemu_qmp() {
  python3 - "$@" <<'EOF'
import json, socket, sys
path, command = sys.argv[1], sys.argv[2]
arguments = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
s = socket.socket(socket.AF_UNIX)
s.settimeout(20)
s.connect(path)
f = s.makefile("rw")
def answer():
    while True:
        line = json.loads(f.readline())
        if "event" not in line:
            return line
json.loads(f.readline())  # greeting
f.write(json.dumps({"execute": "qmp_capabilities"}) + "\n"); f.flush(); answer()
f.write(json.dumps({"execute": command, "arguments": arguments}) + "\n"); f.flush()
reply = answer()
print(json.dumps(reply))
sys.exit(1 if "error" in reply else 0)
EOF
}
