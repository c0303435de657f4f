# shellcheck shell=bash
# The Wine guest: Windows programs on a real SCSI stack. The guest boots the kernel of lib.sh,
# mounts this machine's root read-only over 9p under a tmpfs overlay and chroots into it, so it
# runs this machine's own Wine, Xvfb and ImageMagick; the emulated drive is E: in the prefixes.
# 32-bit Wine comes from i386 packages unpacked into a tree that is one more overlay layer (the
# host has no i386 packages installed). Source it from bash (it sources lib.sh).
#
#   wine_guest_prepare [ARCHS]        everything below, for ARCHS ("64 32", the default)
#   wine_guest_i386_tree              WINE_GUEST_I386: the unpacked i386 tree
#   wine_guest_prefix64               WINE_GUEST_PREFIX64: a 64-bit prefix made on this host
#   wine_guest_build_probes           sptdprobe, findwin, guiprobe, idle for both architectures
#   wine_guest_boot OPTIONS --job FILE [--archs ARCHS]
#       boots with the qemu_boot OPTIONS (--dir and --results required; --disc, --vendor,
#       --trace... as there), runs FILE (bash) in the guest's chroot with the helpers of
#       guest/wine-session.sh, and returns its status. A win32 prefix is made in the guest the
#       first time (2 to 4 minutes under TCG; this machine's kernel runs no 32-bit programs)
#       and kept under build/qemu/prefix32 for the next boots. Defaults: --memory 2048,
#       --timeout 600 (later options win).
#
# The guest sees this machine's files at their own paths, except under /tmp, /run, /dev,
# /proc and /sys, which it covers with its own: keep the programs a job runs elsewhere (the
# job itself is copied over). Paths given to the guest must have no spaces: they travel on the
# kernel's command line.

WINE_GUEST_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$WINE_GUEST_DIR/lib.sh"
# shellcheck source=../lib/wine-env.sh
source "$VDU_ROOT/scripts/lib/wine-env.sh"

# What winex11.drv loads when it finds it (recommended, not required, by libwine): without
# them windows draw differently from the 64-bit Wine of the host, which has them.
WINE_GUEST_X_LIBS=(libxcomposite1 libxcursor1 libxfixes3 libxi6 libxinerama1 libxrandr2
  libxrender1 libxxf86vm1)

# Bump when the prefixes are set up differently, so that cached ones are made again.
WINE_GUEST_PREFIX_LAYOUT=1

# The i386 packages, "name:i386=version" sorted: what apt would install for wine32:i386 on
# this host, without recommends but with the X libraries above. Only the i386 ones: apt also
# plans to upgrade amd64 packages to the versions of their i386 twins, which the unpacked tree
# does not need.
wine_guest_i386_list() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    qemu_log "adding the i386 architecture to dpkg (for apt-get download only)"
    dpkg --add-architecture i386
  fi
  if ! apt-cache policy wine32:i386 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    apt-get update -qq >/dev/null
  fi
  local wanted=(wine32:i386) p
  for p in "${WINE_GUEST_X_LIBS[@]}"; do wanted+=("$p:i386"); done
  apt-get install -s --no-install-recommends "${wanted[@]}" 2>/dev/null |
    awk '/^Inst / && $2 ~ /:i386$/ { v = $0; sub(/^[^(]*\(/, "", v); sub(/ .*/, "", v); print $2 "=" v }' |
    LC_ALL=C sort
}

# The file apt-get download names a package version: "name_version_arch.deb", ':' as %3a.
wine_guest_deb_name() {
  local entry=$1 name version
  name=${entry%%:i386=*}
  version=${entry#*=}
  printf '%s_%s_i386.deb' "$name" "${version//:/%3a}"
}

wine_guest_i386_download_locked() {
  local list=$1 dir=$VDU_CACHE_DIR/i386-debs missing=() entry
  while read -r entry; do
    [[ -f $dir/$(wine_guest_deb_name "$entry") ]] || missing+=("$entry")
  done <"$list"
  ((${#missing[@]} == 0)) && return 0
  qemu_log "downloading ${#missing[@]} i386 packages"
  qemu_apt_download "$dir" "${missing[@]}"
}

# A key for the state of apt's lists and dpkg's database.
wine_guest_apt_state() {
  {
    printf '%s\n' "${WINE_GUEST_X_LIBS[@]}"
    stat -c '%n %Y %s' /var/lib/dpkg/status /var/lib/apt/lists/*Packages* 2>/dev/null || true
  } | sha256sum | cut -c1-16
}

# wine_guest_i386_tree: WINE_GUEST_I386, the i386 packages unpacked under build/qemu/wine32,
# made again when the list of packages changes. Empty when wine32:i386 is installed here.
wine_guest_i386_tree() {
  WINE_GUEST_I386=""
  if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed'; then
    return 0
  fi
  local list hash key
  list=$(mktemp)
  # Resolving takes apt 10 s or more: keep the answer while apt's lists and dpkg's state
  # stay as they are.
  key=$(wine_guest_apt_state)
  if [[ -s $QEMU_BUILD/wine32/list.$key ]]; then
    cp "$QEMU_BUILD/wine32/list.$key" "$list"
  else
    wine_guest_i386_list >"$list"
  fi
  if ! grep -q '^wine32:i386=' "$list"; then
    qemu_log "apt finds no wine32:i386 to unpack"
    rm -f "$list"
    return 1
  fi
  hash=$(sha256sum <"$list" | cut -c1-16)
  local tree=$QEMU_BUILD/wine32/$hash
  if [[ ! -f $tree/.complete ]] && ! qemu_with_cache_lock wine_guest_i386_download_locked "$list"; then
    # Lists older than the mirror name versions it no longer has.
    qemu_log "updating the package lists and trying once more"
    apt-get update -qq >/dev/null 2>&1 || true
    wine_guest_i386_list >"$list"
    hash=$(sha256sum <"$list" | cut -c1-16)
    tree=$QEMU_BUILD/wine32/$hash
    if [[ ! -f $tree/.complete ]]; then
      qemu_with_cache_lock wine_guest_i386_download_locked "$list" || { rm -f "$list"; return 1; }
    fi
  fi
  if [[ ! -f $tree/.complete ]]; then
    local tmp=$QEMU_BUILD/wine32/.unpack.$$ entry
    rm -rf "$tmp"
    mkdir -p "$tmp"
    # Two at a time: unpacking is most of the cost of a cold cache.
    while read -r entry; do
      printf '%s\0' "$VDU_CACHE_DIR/i386-debs/$(wine_guest_deb_name "$entry")"
    done <"$list" | xargs -0 -P 2 -I{} dpkg-deb -x {} "$tmp"
    # Only libraries go in: a /lib directory in an upper layer would hide the host's /lib
    # symlink (merged /usr), and /etc, /usr/share and the rest are the host's already.
    if [[ -d $tmp/lib ]]; then
      cp -a "$tmp/lib/." "$tmp/usr/lib/"
    fi
    find "$tmp" -mindepth 1 -maxdepth 1 ! -name usr -exec rm -rf {} +
    find "$tmp/usr" -mindepth 1 -maxdepth 1 ! -name lib -exec rm -rf {} +
    # What the postinst of libwine:i386 does: Wine's zlib1.dll from the MinGW build.
    local in=/usr/i686-w64-mingw32/lib/zlib1.dll
    local out=$tmp/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll
    if [[ -f $in ]]; then
      {
        head -c 64 "$in"
        printf 'Wine builtin DLL'
        printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
        tail -c +97 "$in"
      } >"$out"
    else
      qemu_log "no $in (package libz-mingw-w64): 32-bit Wine goes without zlib1.dll"
    fi
    cp "$list" "$tmp/.packages"
    touch "$tmp/.complete"
    if [[ -f $tree/.complete ]]; then
      rm -rf "$tmp" # another run was quicker
    else
      rm -rf "$tree"
      mv "$tmp" "$tree"
    fi
    # Older trees are of older package lists.
    find "$QEMU_BUILD/wine32" -mindepth 1 -maxdepth 1 -type d -name '????????????????' \
      ! -name "$hash" -exec rm -rf {} +
  fi
  rm -f "$QEMU_BUILD"/wine32/list.*
  cp "$list" "$QEMU_BUILD/wine32/list.$(wine_guest_apt_state)"
  rm -f "$list"
  WINE_GUEST_I386=$tree
}

# wine_guest_prefix_setup PREFIX: drive E: on the guest's drive: e: a directory, e:: the sr
# node (without it every pass-through fails with error 50; the sg node works too but leaves
# stale bytes in the buffer after a failed command), and the drive type cdrom. Run with WINE
# set to the loader of the prefix.
wine_guest_prefix_setup() {
  local prefix=$1
  ln -sfn /mnt/vdu-e "$prefix/dosdevices/e:"
  ln -sfn /dev/sr0 "$prefix/dosdevices/e::"
  WINEPREFIX=$prefix timeout -k 10 120 "$WINE" reg add 'HKLM\Software\Wine\Drives' /v e: \
    /t REG_SZ /d cdrom /f >>"$prefix.boot.log" 2>&1
  WINEPREFIX=$prefix timeout -k 5 60 wineserver -w || true
}

wine_guest_prefix_stamp() {
  printf 'wine=%s layout=%s' "$(dpkg-query -W -f='${Version}' wine64 2>/dev/null)" \
    "$WINE_GUEST_PREFIX_LAYOUT"
}

# wine_guest_prefix64: WINE_GUEST_PREFIX64, a 64-bit prefix made here (as the host tests make
# theirs) and set up for the guest; the guest writes to it only in its tmpfs layer.
wine_guest_prefix64() {
  WINE_GUEST_PREFIX64=$QEMU_BUILD/prefix64
  local stamp
  stamp=$(wine_guest_prefix_stamp)
  if [[ $(cat "$WINE_GUEST_PREFIX64/.vdu-stamp" 2>/dev/null) != "$stamp" ]]; then
    qemu_log "making the 64-bit prefix"
    wine_make_prefix "$WINE_GUEST_PREFIX64"
    WINE=wine wine_guest_prefix_setup "$WINE_GUEST_PREFIX64"
    WINEPREFIX=$WINE_GUEST_PREFIX64 wineserver -k 2>/dev/null || true
    echo "$stamp" >"$WINE_GUEST_PREFIX64/.vdu-stamp"
  fi
}

# The stamp a win32 prefix made in the guest must carry: also the i386 packages it ran on.
wine_guest_prefix32_stamp() {
  local tree_key=""
  [[ -n ${WINE_GUEST_I386:-} ]] && tree_key=$(sha256sum <"$WINE_GUEST_I386/.packages" | cut -c1-16)
  printf '%s i386=%s' "$(wine_guest_prefix_stamp)" "$tree_key"
}

# wine_guest_prefix32_relink DIR LIST: puts back the files the guest left out of the tar of
# its win32 prefix, the copies of Wine's own DLLs (540 MB of the 590), as hard links to the
# i386 tree they came from.
wine_guest_prefix32_relink() {
  local dir=$1 list=$2 path source
  local lib=$WINE_GUEST_I386/usr/lib/i386-linux-gnu/wine/i386-windows
  [[ -f $list ]] || return 0
  while IFS= read -r path; do
    source=$lib/$(basename "$path")
    [[ -f $source ]] || { qemu_log "win32 prefix: no $source"; return 1; }
    ln -f "$source" "$dir/$path" 2>/dev/null || cp "$source" "$dir/$path"
  done <"$list"
}

# wine_guest_build_probes: WINE_GUEST_BIN with sptdprobe, findwin, idle (console) and
# guiprobe (GUI) as NAME64.exe and NAME32.exe, static, rebuilt when their source is newer.
wine_guest_build_probes() {
  WINE_GUEST_BIN=$QEMU_BUILD/bin
  mkdir -p "$WINE_GUEST_BIN"
  local name bits cc src out flags pids=() pid failed=0
  for name in sptdprobe findwin guiprobe idle; do
    src=$VDU_ROOT/tests/qemu/$name.c
    flags=()
    [[ $name == guiprobe ]] && flags=(-mwindows)
    for bits in 64 32; do
      if [[ $bits == 64 ]]; then cc=x86_64-w64-mingw32-gcc; else cc=i686-w64-mingw32-gcc; fi
      out=$WINE_GUEST_BIN/$name$bits.exe
      if [[ ! -f $out || $src -nt $out ]]; then
        "$cc" -static -O2 -Wall -Wextra "${flags[@]}" -o "$out.tmp" "$src" &&
          mv -f "$out.tmp" "$out" &
        pids+=($!)
      fi
    done
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return "$failed"
}

# wine_guest_initramfs: WINE_GUEST_INITRD, the image with the SCSI and 9p modules and no
# payload (the guest runs everything from the host's root).
wine_guest_initramfs() {
  WINE_GUEST_INITRD=$QEMU_BUILD/wine-guest.cpio.gz
  local inputs=("$QEMU_LIB_DIR/guest/init" "$QEMU_LIB_DIR/guest/functions.sh" "$QEMU_SGPROBE"
    "$QEMU_LIB_DIR/lib.sh") f stale=0
  [[ -f $WINE_GUEST_INITRD ]] || stale=1
  for f in "${inputs[@]}"; do [[ $f -nt $WINE_GUEST_INITRD ]] && stale=1; done
  if ((stale)); then
    qemu_build_initramfs "$WINE_GUEST_INITRD" "" "${QEMU_SCSI_MODULES[@]}" "${QEMU_9P_MODULES[@]}"
  fi
}

# wine_guest_prepare [ARCHS]: packages, kernel, probes, image, i386 tree (for 32) and the
# 64-bit prefix (for 64). Prints one timing line per step to stderr.
wine_guest_prepare() {
  local archs=${1:-64 32} start
  WINE_GUEST_TIMINGS=()
  qemu_install_deps
  for step in qemu_kernel_prepare qemu_build_sgprobe wine_guest_build_probes wine_guest_initramfs; do
    start=$(qemu_now)
    "$step"
    WINE_GUEST_TIMINGS+=("$step $(qemu_elapsed "$start")s")
  done
  WINE_GUEST_I386=""
  if [[ " $archs " == *" 32 "* ]]; then
    start=$(qemu_now)
    wine_guest_i386_tree
    WINE_GUEST_TIMINGS+=("wine_guest_i386_tree $(qemu_elapsed "$start")s")
  fi
  WINE_GUEST_PREFIX64=""
  if [[ " $archs " == *" 64 "* ]]; then
    start=$(qemu_now)
    wine_guest_prefix64
    WINE_GUEST_TIMINGS+=("wine_guest_prefix64 $(qemu_elapsed "$start")s")
  fi
  WINE_GUEST_ARCHS=$archs
}

# wine_guest_boot QEMU_BOOT_OPTIONS... --job FILE [--archs "64 32"]: see the top. Results:
# the --results directory gets NAME.out/.err/.rc/.time per program the job ran, screenshots,
# session.log (the session's own messages, also on the console).
wine_guest_boot() {
  local job="" archs=${WINE_GUEST_ARCHS:-64 32} results="" passthrough=()
  while (($#)); do
    case $1 in
      --job) job=$2; shift 2 ;;
      --archs) archs=$2; shift 2 ;;
      --results) results=$(realpath -m "$2"); passthrough+=("$1" "$results"); shift 2 ;;
      *) passthrough+=("$1"); shift ;;
    esac
  done
  [[ -n $job && -n $results ]] || { qemu_log "wine_guest_boot: --job and --results are required"; return 2; }
  mkdir -p "$results"
  # The guest sees the job through the results share: it may live anywhere here, /tmp too
  # (which the guest covers with its own tmpfs).
  cp "$job" "$results/job.sh"
  local prefix32=$QEMU_BUILD/prefix32 stamp32=""
  local args=(--initrd "$WINE_GUEST_INITRD" --hostroot --memory 2048 --timeout 600
    --run "$QEMU_LIB_DIR/guest/wine-session.sh"
    --env "VDU_ROOT=$VDU_ROOT" --env "VDU_JOB=/vdu-results/job.sh" --env "VDU_ARCHS=${archs// /,}"
    --env "VDU_SGPROBE=$QEMU_SGPROBE" --env "VDU_BIN=$WINE_GUEST_BIN")
  if [[ " $archs " == *" 64 "* ]]; then
    args+=(--env "VDU_PREFIX64=$WINE_GUEST_PREFIX64")
  fi
  if [[ " $archs " == *" 32 "* ]]; then
    stamp32=$(wine_guest_prefix32_stamp)
    args+=(--env "VDU_PREFIX32=$prefix32" --env "VDU_PREFIX32_STAMP=${stamp32// /,}")
    [[ -n $WINE_GUEST_I386 ]] && args+=(--lower "$WINE_GUEST_I386")
  fi
  mkdir -p "$results"
  rm -f "$results/prefix32.tar"
  local rc=0
  qemu_boot "${args[@]}" "${passthrough[@]}" || rc=$?
  # A win32 prefix the guest made: keep it for the next boots.
  if [[ -s $results/prefix32.tar && -f $results/prefix32.done ]]; then
    (
      # Two guests booted side by side may both have made one.
      flock -w 120 9 || exit 0
      tmp=$QEMU_BUILD/.prefix32.$$
      rm -rf "$tmp"
      mkdir -p "$tmp"
      if tar -C "$tmp" -xf "$results/prefix32.tar" && [[ -d $tmp/vdu-prefix32 ]] &&
        wine_guest_prefix32_relink "$tmp" "$results/prefix32.linked"; then
        echo "${stamp32// /,}" >"$tmp/vdu-prefix32/.vdu-stamp"
        rm -rf "$prefix32"
        mv "$tmp/vdu-prefix32" "$prefix32"
      fi
      rm -rf "$tmp"
    ) 9>"$QEMU_BUILD/.prefix32.lock"
    rm -f "$results/prefix32.tar" "$results/prefix32.linked"
  fi
  return "$rc"
}
