#!/usr/bin/env bash
# Makes the release files in dist/ and checks them.
#
#   scripts/package.sh [--no-build] [--clean] [--no-check]
#
#   dist/vantora-bd-utility-VERSION-windows-x64.zip, ...-windows-x86.zip
#        the dialog, vdu.exe, README.txt, CHANGELOG.md and the scheduled task's files
#   dist/vantora-bd-utility-VERSION-x64.msi, ...-x86.msi
#        the Windows Installer packages (packaging/windows/vdu.wxs, built with wixl)
#   dist/winget/   their winget manifests (installer, locale, version)
#   dist/vdu_VERSION_amd64.deb    the static vdu, vdu(1), bash completion, udev rule,
#                                 systemd units, /etc/vdu.conf (a conffile)
#   dist/vantora-bd-utility-VERSION.tar.gz   the sources of HEAD (git archive)
#   dist/vantora-bd-A.B.C+D.tar.gz   the Ansible collection vantora.bd (ansible-galaxy
#                                 collection build), VERSION a.b.c.d as SemVer
#   dist/SHA256SUMS
#
#   --no-build   use the win64, win32 and linux builds as they are (the test run has
#                just made them); otherwise they are configured and built first
#   --clean      rebuild them from nothing (cmake --build --clean-first)
#   --no-check   make the files without checking them
#
# VERSION is the one in CMakeLists.txt's project(). The checks: each zip's file list and
# the version inside each exe; each MSI's tables, files and their versions, and the
# winget manifests; SHA256SUMS; the package with dpkg-deb and lintian, then
# installed with dpkg into a throwaway root, where vdu --version, man -l, the unit files
# (systemd-analyze verify) and the udev rule are checked, then purged; the source tarball
# holds the commit and configures. VDU_BUILD_PREFIX as in scripts/test.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"

build=1 clean=0 checks=1
for arg in "$@"; do
  case $arg in
    --no-build) build=0 ;;
    --clean) clean=1 ;;
    --no-check) checks=0 ;;
    -h | --help)
      awk 'NR > 1 { if (!/^#/) exit; print }' "$0"  # the opening comment: no line count to keep in step
      exit 0
      ;;
    *)
      echo "package.sh: unknown argument $arg (try --help)" >&2
      exit 2
      ;;
  esac
done

VERSION=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $VERSION =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || {
  echo "package.sh: no four-field version in CMakeLists.txt's project()" >&2
  exit 1
}
NAME=vantora-bd-utility-$VERSION
DIST=$ROOT/dist
WORK=$ROOT/build/package
PRESETS=(win64 win32 linux)

if ((build)); then
  for preset in "${PRESETS[@]}"; do
    dir=$(build_dir "$preset")
    cmake --preset "$preset" -B "$dir" >/dev/null
    if ((clean)); then
      cmake --build "$dir" -j2 --clean-first
    else
      cmake --build "$dir" -j2
    fi
  done
fi
for preset in "${PRESETS[@]}"; do
  [[ -d $(build_dir "$preset") ]] || {
    echo "package.sh: no $(build_dir "$preset"); run without --no-build" >&2
    exit 1
  }
done

rm -rf "$DIST" "$WORK"
mkdir -p "$DIST" "$WORK"

crlf() { sed 's/\r$//; s/$/\r/' "$1"; }

# --- Windows zips ---------------------------------------------------------------------------
windows_zip() { # PRESET ARCH
  local folder=$NAME-windows-$2
  local stage=$WORK/$folder
  mkdir -p "$stage"
  cp "$(build_dir "$1")/VantoraDriveUtility.exe" "$(build_dir "$1")/vdu.exe" "$stage/"
  sed "s/@VERSION@/$VERSION/; s/@ARCH@/$2/" packaging/windows/README.txt |
    sed 's/\r$//; s/$/\r/' >"$stage/README.txt"
  crlf CHANGELOG.md >"$stage/CHANGELOG.md"
  # schtasks /create /xml reads UTF-16; iconv writes it with a byte-order mark.
  crlf packaging/windows/vdu-task.xml.in | iconv -f UTF-8 -t UTF-16 >"$stage/vdu-task.xml"
  crlf packaging/windows/install-task.cmd >"$stage/install-task.cmd"
  crlf packaging/windows/uninstall-task.cmd >"$stage/uninstall-task.cmd"
  (cd "$WORK" && zip -q -X -r "$DIST/$folder.zip" "$folder")
}
windows_zip win64 x64
windows_zip win32 x86

# --- Windows Installer packages and their winget manifests ----------------------------------
python3 tools/make_msi.py build x64 "$VERSION" "$(build_dir win64)" "$DIST/$NAME-x64.msi"
python3 tools/make_msi.py build x86 "$VERSION" "$(build_dir win32)" "$DIST/$NAME-x86.msi"
mkdir -p "$DIST/winget"
for manifest in packaging/windows/winget/*.yaml.in; do
  sed "s/@VERSION@/$VERSION/g
       s/@SHA256_X64@/$(sha256sum "$DIST/$NAME-x64.msi" | cut -c1-64)/
       s/@SHA256_X86@/$(sha256sum "$DIST/$NAME-x86.msi" | cut -c1-64)/
       s/@PRODUCT_CODE_X64@/$(python3 tools/make_msi.py product-code x64 "$VERSION")/g
       s/@PRODUCT_CODE_X86@/$(python3 tools/make_msi.py product-code x86 "$VERSION")/g
       s/@UPGRADE_CODE@/$(python3 tools/make_msi.py upgrade-code)/g" "$manifest" \
    >"$DIST/winget/$(basename "$manifest" .in)"
done

# --- Debian package -------------------------------------------------------------------------
DEB=$DIST/vdu_${VERSION}_amd64.deb
pkg=$WORK/deb
install -d -m 0755 "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/man/man1" \
  "$pkg/usr/share/bash-completion/completions" "$pkg/lib/udev/rules.d" \
  "$pkg/lib/systemd/system" "$pkg/etc" "$pkg/usr/share/doc/vdu" "$pkg/usr/share/lintian/overrides"
install -m 0755 "$(build_dir linux)/vdu" "$pkg/usr/bin/vdu"
# The page in the tree names no version (it would be stale there); the package's names its own.
sed "1,/^\.TH /s/^\(\.TH VDU 1 \"[^\"]*\"\) \"Vantora BD Drive Utility\"/\1 \"vdu $VERSION\"/" \
  packaging/linux/vdu.1 | gzip -9n >"$pkg/usr/share/man/man1/vdu.1.gz"
install -m 0644 packaging/linux/vdu.bash-completion "$pkg/usr/share/bash-completion/completions/vdu"
install -m 0644 packaging/linux/60-vdu.rules "$pkg/lib/udev/rules.d/60-vdu.rules"
install -m 0644 packaging/linux/vdu-apply@.service packaging/linux/vdu-resume.service \
  "$pkg/lib/systemd/system/"
install -m 0644 packaging/linux/vdu.conf "$pkg/etc/vdu.conf"
install -m 0644 packaging/linux/debian/copyright "$pkg/usr/share/doc/vdu/copyright"
install -m 0644 packaging/linux/debian/lintian-overrides "$pkg/usr/share/lintian/overrides/vdu"
# The package's own changelog, in Debian's form, pointing at the project's.
{
  echo "vdu ($VERSION) stable; urgency=medium"
  echo
  echo "  * Release $VERSION of the Vantora BD Drive Utility; see CHANGELOG.md"
  echo "    in the source tarball for what it holds."
  echo
  echo " -- Vantora BD Drive Utility team <vdu@vantora.example>  $(date -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")"
} | gzip -9n >"$pkg/usr/share/doc/vdu/changelog.gz"
chmod 0644 "$pkg/usr/share/man/man1/vdu.1.gz" "$pkg/usr/share/doc/vdu/changelog.gz"
install -m 0755 packaging/linux/debian/postinst packaging/linux/debian/postrm "$pkg/DEBIAN/"
echo /etc/vdu.conf >"$pkg/DEBIAN/conffiles"
chmod 0644 "$pkg/DEBIAN/conffiles"
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
sed "s/@VERSION@/$VERSION/; s/@SIZE@/$size/" packaging/linux/debian/control.in >"$pkg/DEBIAN/control"
(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$DEB" >/dev/null

# --- Ansible collection ---------------------------------------------------------------------
# Ansible takes SemVer only: the first three fields, the fourth as build metadata. Built from
# a copy whose galaxy.yml gets that version from here, committed files only, as the sources.
GALAXY_VERSION=${VERSION%.*}+${VERSION##*.}
collection=$WORK/collection/ansible_collections/vantora/bd
mkdir -p "$collection"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git archive --format=tar HEAD ansible/ansible_collections/vantora/bd |
    tar -x --strip-components=4 -C "$collection"
else
  cp -a ansible/ansible_collections/vantora/bd/. "$collection/"
fi
sed -i "s/^version: .*/version: $GALAXY_VERSION/" "$collection/galaxy.yml"
ansible-galaxy collection build --output-path "$DIST" "$collection" >/dev/null

# --- Source tarball -------------------------------------------------------------------------
# git archive fills cmake/git-commit.txt with the commit (export-subst), so a build from the
# tarball still names it. Only committed files: uncommitted changes are not released.
if git rev-parse --git-dir >/dev/null 2>&1; then
  git archive --format=tar.gz --prefix="$NAME/" -o "$DIST/$NAME.tar.gz" HEAD
else
  echo "package.sh: not a git checkout: no source tarball" >&2
fi

(cd "$DIST" && sha256sum -- *.zip *.msi *.deb *.tar.gz >SHA256SUMS)

echo "package.sh: dist/ for $VERSION:"
(cd "$DIST" && for f in *; do if [[ -f $f ]]; then printf '  %10d  %s\n' "$(stat -c %s "$f")" "$f"; fi; done)

((checks)) || exit 0
exec bash scripts/check-release.sh "$VERSION"
