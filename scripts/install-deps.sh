#!/usr/bin/env bash
# Installs what building, testing and running the utility needs on Debian 12.
# Run as root. Quick when everything is present: apt is touched only when a
# package is missing.
#
#   scripts/install-deps.sh          everything (the test run, CI)
#   scripts/install-deps.sh --run    only what scripts/run.sh needs: the builds it makes
#                                    and Wine in a virtual X server
set -euo pipefail

run_only=0
[[ ${1:-} == --run ]] && run_only=1

# What running the dialog under Wine needs, with or without the demo.
run_packages=(
  # the native build of the drive model; vdu's JSON
  cmake ninja-build g++ python3 googletest libgtest-dev libgmock-dev nlohmann-json3-dev
  # the Windows build
  g++-mingw-w64-x86-64 binutils-mingw-w64
  # running the Windows program: Wine in a virtual X server, screenshots
  wine64 wine xvfb xauth x11-utils imagemagick
  # Japanese dialog texts under Wine (renders "ＭＳ Ｐゴシック" through fontconfig)
  fonts-ipafont-gothic
  # Wine's own fonts: the title-bar glyphs (Marlett) and the default dialog font
  fonts-wine
)

packages=(
  "${run_packages[@]}"
  # benchmarks
  libbenchmark-dev
  # the fuzz build (libFuzzer comes with clang's runtime)
  clang-14 libclang-rt-14-dev llvm-14
  # the guests with an emulated SCSI CD drive (the kernel itself is downloaded, not installed)
  qemu-system-x86 busybox-static cpio genisoimage kmod
  # the Debian guest with systemd: its root file system (mmdebstrap, mkfs.ext4), the overlay
  # each run boots (qemu-img), ssh into it with a key made per run
  mmdebstrap e2fsprogs qemu-utils openssh-client
  # the 32-bit Windows build
  g++-mingw-w64-i686
  # style and static checks
  clang-format clang-tidy cppcheck shellcheck pyflakes3 pycodestyle
  # the release files and their checks: zips, the Debian package, lintian, the man page,
  # bash completion, systemd-analyze verify on the units
  git zip unzip lintian man-db groff-base file bash-completion systemd
  # the Windows Installer packages (wixl builds them, msitools reads them back) and the
  # winget manifests' check
  wixl msitools python3-yaml
  # the Ansible collection: ansible-core, and what its sanity tests would fetch with pip
  # (their environments are made from these; tests/ansible/stage.py), pytest for its unit
  # tests, ssh for a play on a guest
  ansible-core python3-venv python3-voluptuous python3-pycodestyle pylint yamllint python3-pytest
  openssh-client
)
((run_only)) && packages=("${run_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

if ((EUID != 0)); then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"
