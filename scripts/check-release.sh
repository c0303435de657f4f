#!/usr/bin/env bash
# Checks the release files that scripts/package.sh made in dist/ for VERSION.
#
#   scripts/check-release.sh VERSION
#
# Prints one line per check and ends with "release: N passed, N failed".
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1
VERSION=${1:?usage: check-release.sh VERSION}
NAME=vantora-bd-utility-$VERSION
GALAXY_VERSION=${VERSION%.*}+${VERSION##*.}
DIST=$ROOT/dist
WORK=$ROOT/build/package/check
rm -rf "$WORK"
mkdir -p "$WORK"

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() {
  echo "FAIL $1"
  failed=$((failed + 1))
}
# check WHAT COMMAND...: the command's output goes to the log, shown on failure.
check() {
  local what=$1 log
  shift
  log=$WORK/check-$((passed + failed)).log
  if "$@" >"$log" 2>&1; then pass "$what"; else
    fail "$what"
    sed 's/^/     /' "$log" | tail -20
  fi
}

# rejects WHAT COMMAND...: the command must fail; proves a checker below is not vacuous.
rejects() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then fail "$what"; else pass "$what"; fi
}

# --- the Windows zips -----------------------------------------------------------------------
for arch in x64 x86; do
  zip=$DIST/$NAME-windows-$arch.zip
  folder=$NAME-windows-$arch
  expected=$(printf '%s\n' "$folder/" "$folder/"{VantoraDriveUtility.exe,vdu.exe,README.txt,CHANGELOG.md,vdu-task.xml,install-task.cmd,uninstall-task.cmd} | sort)
  check "$arch zip holds exactly the dialog, vdu.exe, README.txt, CHANGELOG.md and the task files" \
    diff <(echo "$expected") <(unzip -Z1 "$zip" | sort)
  check "$arch zip is intact" unzip -tq "$zip"
  unzip -q -d "$WORK/$arch" "$zip"
  for exe in VantoraDriveUtility.exe vdu.exe; do
    check "$arch $exe: machine, version record and manifest carry $VERSION" \
      python3 tools/release_checks.py pe-version "$WORK/$arch/$folder/$exe" "$VERSION" "$arch"
  done
  check "$arch vdu.exe's --version banner carries $VERSION" \
    grep -q -a "vdu $VERSION (Vantora BD Drive Utility" "$WORK/$arch/$folder/vdu.exe"
  check "$arch vdu-task.xml: UTF-16, well-formed, the task namespace and what the task needs" \
    python3 tools/release_checks.py task-xml "$WORK/$arch/$folder/vdu-task.xml"
  check "$arch README.txt names $VERSION and has Windows line ends" \
    bash -c "grep -q '$VERSION' '$WORK/$arch/$folder/README.txt' &&
             ! grep -q -v \$'\r\$' '$WORK/$arch/$folder/README.txt'"
  check "$arch CHANGELOG.md's top entry is $VERSION" \
    grep -q -m1 "^## \[$VERSION\]" "$WORK/$arch/$folder/CHANGELOG.md"
done
# The checkers themselves, on faulty copies.
x64=$WORK/x64/$NAME-windows-x64
rejects "the exe check rejects another version" \
  python3 tools/release_checks.py pe-version "$x64/vdu.exe" 9.9.9.9 x64
rejects "the exe check rejects the other machine" \
  python3 tools/release_checks.py pe-version "$x64/vdu.exe" "$VERSION" x86
iconv -f UTF-16 -t UTF-8 "$x64/vdu-task.xml" >"$WORK/task-utf8.xml"
rejects "the task check rejects a UTF-8 copy" python3 tools/release_checks.py task-xml "$WORK/task-utf8.xml"
sed 's/S-1-5-18/S-1-5-19/' "$WORK/task-utf8.xml" | iconv -f UTF-8 -t UTF-16 >"$WORK/task-service.xml"
rejects "the task check rejects a task not run as SYSTEM" \
  python3 tools/release_checks.py task-xml "$WORK/task-service.xml"
sed 's/<Hidden>true/<Hidden>false/' "$WORK/task-utf8.xml" | iconv -f UTF-8 -t UTF-16 >"$WORK/task-shown.xml"
rejects "the task check rejects a task not hidden" \
  python3 tools/release_checks.py task-xml "$WORK/task-shown.xml"
sed 's/--if-needed --wait 86400/--wait 60/; s/>Parallel</>IgnoreNew</' "$WORK/task-utf8.xml" |
  iconv -f UTF-8 -t UTF-16 >"$WORK/task-short.xml"
rejects "the task check rejects a task that gives up on a disc after a minute" \
  python3 tools/release_checks.py task-xml "$WORK/task-short.xml"
sed 's/ATTRS{type}=="5"/ATTRS{type}=="0"/' packaging/linux/60-vdu.rules >"$WORK/disk.rules"
rejects "the udev check rejects a rule for disks" \
  python3 tools/release_checks.py udev-rule "$WORK/disk.rules" vdu-apply@.service
sed 's/", TAG+=/" TAG+=/' packaging/linux/60-vdu.rules >"$WORK/comma.rules"
rejects "the udev check rejects a missing comma" \
  python3 tools/release_checks.py udev-rule "$WORK/comma.rules" vdu-apply@.service
sed 's/ACTION!="remove"/ACTION=="add"/' packaging/linux/60-vdu.rules >"$WORK/add-only.rules"
rejects "the udev check rejects a rule whose tag a change event takes away" \
  python3 tools/release_checks.py udev-rule "$WORK/add-only.rules" vdu-apply@.service

# --- the Windows Installer packages and their winget manifests ------------------------------
for arch in x64 x86; do
  msi=$DIST/$NAME-$arch.msi
  check "$arch MSI: tables, version, codes, folder, shortcut, icon, upgrades and the task's actions" \
    python3 tools/release_checks.py msi "$msi" "$VERSION" "$arch"
  rm -rf "$WORK/msi-$arch"
  check "$arch MSI unpacks (msiextract)" msiextract -C "$WORK/msi-$arch" "$msi"
  # msiextract names the folder as it resolves it: "Program Files/..." for x86 only.
  check "$arch MSI holds exactly the dialog and vdu.exe, in Vantora BD Drive Utility" \
    diff <(printf '%s\n' VantoraDriveUtility.exe vdu.exe) \
    <(cd "$WORK/msi-$arch" && find . -type f -path '*/Vantora BD Drive Utility/*' -printf '%f\n' | sort)
  for exe in VantoraDriveUtility.exe vdu.exe; do
    check "$arch MSI's $exe is the zip's" \
      cmp "$(find "$WORK/msi-$arch" -type f -name "$exe" | head -n 1)" "$WORK/$arch/$NAME-windows-$arch/$exe"
  done
done
check "winget manifests: $VERSION, both packages' SHA-256 and product codes" \
  python3 tools/release_checks.py winget "$DIST/winget" "$VERSION" "$DIST/$NAME-x64.msi" "$DIST/$NAME-x86.msi"
# The checkers themselves, on faulty copies.
faulty_msi() { # NAME QUERY: a copy of the x64 package changed by QUERY
  cp "$DIST/$NAME-x64.msi" "$WORK/$1.msi" && msibuild "$WORK/$1.msi" -q "$2" && echo "$WORK/$1.msi"
}
rejects "the MSI check rejects another ProductVersion" python3 tools/release_checks.py msi \
  "$(faulty_msi version "UPDATE Property SET Value = '9.9.9.9' WHERE Property = 'ProductVersion'")" "$VERSION" x64
rejects "the MSI check rejects another UpgradeCode" python3 tools/release_checks.py msi \
  "$(faulty_msi upgrade "UPDATE Property SET Value = '{00000000-0000-0000-0000-000000000001}' WHERE Property = 'UpgradeCode'")" "$VERSION" x64
rejects "the MSI check rejects the task registered after InstallFinalize" python3 tools/release_checks.py msi \
  "$(faulty_msi late "UPDATE InstallExecuteSequence SET Sequence = 6700 WHERE Action = 'VduTaskRegister'")" "$VERSION" x64
rejects "the MSI check rejects a custom action through cmd.exe" python3 tools/release_checks.py msi \
  "$(faulty_msi cmd "UPDATE CustomAction SET Target = '[System64Folder]cmd.exe' WHERE Action = 'SchtasksPath'")" "$VERSION" x64
rejects "the MSI check rejects the x64 package taken for x86" \
  python3 tools/release_checks.py msi "$DIST/$NAME-x64.msi" "$VERSION" x86
check "the faulty MSI copies were made and differ from the package" \
  bash -c "for f in version upgrade late cmd; do [[ -s '$WORK/'\$f.msi ]] && ! cmp -s '$WORK/'\$f.msi '$DIST/$NAME-x64.msi' || exit 1; done"
cp -r "$DIST/winget" "$WORK/winget-faulty"
sed -i 's/InstallerSha256: ./InstallerSha256: 0/' "$WORK/winget-faulty/"*.installer.yaml
rejects "the winget check rejects a wrong SHA-256" python3 tools/release_checks.py winget \
  "$WORK/winget-faulty" "$VERSION" "$DIST/$NAME-x64.msi" "$DIST/$NAME-x86.msi"

check "SHA256SUMS matches every file" bash -c "cd '$DIST' && sha256sum --quiet -c SHA256SUMS"
check "SHA256SUMS lists both zips, both MSIs, the package, the sources and the collection" \
  bash -c "[[ \$(grep -c -E ' (.*\.zip|.*\.msi|.*\.deb|.*\.tar\.gz)\$' '$DIST/SHA256SUMS') == 7 ]] &&
           grep -qF ' vantora-bd-$GALAXY_VERSION.tar.gz' '$DIST/SHA256SUMS'"

# --- the Debian package ---------------------------------------------------------------------
deb=$DIST/vdu_${VERSION}_amd64.deb
check "dpkg-deb reads the package: vdu $VERSION amd64" \
  bash -c "dpkg-deb --field '$deb' Package Version Architecture |
           diff - <(printf 'Package: vdu\nVersion: %s\nArchitecture: amd64\n' '$VERSION')"
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/bin/vdu ./usr/share/man/man1/vdu.1.gz ./usr/share/bash-completion/completions/vdu \
  ./lib/udev/rules.d/60-vdu.rules ./lib/systemd/system/vdu-apply@.service \
  ./lib/systemd/system/vdu-resume.service ./etc/vdu.conf ./usr/share/doc/vdu/copyright; do
  check "package holds $path" grep -qx -- "$path" <<<"$contents"
done
check "/etc/vdu.conf is a conffile" \
  bash -c "dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./conffiles | grep -qx /etc/vdu.conf"
check "lintian reports no error or warning" \
  lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb"

# Installed into a throwaway root: maintainer scripts run outside a chroot with DPKG_ROOT
# set, so they touch only that root.
root=$WORK/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
install_log=$WORK/dpkg-install.log
check "dpkg -i into a throwaway root" \
  dpkg --root="$root" --force-script-chrootless --force-not-root --log="$WORK/dpkg.log" -i "$deb"
check "the installed vdu --version names vdu $VERSION, linux-x86_64 and a commit" \
  bash -c "'$root/usr/bin/vdu' --version | tee '$install_log' |
           grep -qE '^vdu $VERSION \(Vantora BD Drive Utility [0-9.]+\)\$' &&
           grep -qE '^build: linux-x86_64, commit ([0-9a-f]{7,}(-modified)?|unknown)\$' '$install_log'"
check "the installed vdu is statically linked" \
  bash -c "file -b '$root/usr/bin/vdu' 2>/dev/null | grep -q 'statically linked' ||
           ! readelf -l '$root/usr/bin/vdu' | grep -q INTERP"
check "man -l renders vdu(1) without warnings" \
  bash -c "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '$root/usr/share/man/man1/vdu.1.gz' 2>&1 >/dev/null); [[ -z \$out ]] || { echo \"\$out\"; false; }"
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/vdu.1.gz" 2>/dev/null | col -bx)
for word in "vdu $VERSION" scan show set restore help --peak-power --quiet --read-error --save \
  --wait --if-needed --dry-run --all --model --json --lang --verbose -- --help --version "EXIT STATUS" EXAMPLES \
  /etc/vdu.conf; do
  check "vdu(1) mentions $word" grep -qF -- "$word" <<<"$man_text"
done
for code in 0 1 2 3 4 5 6 7; do
  check "vdu(1) explains exit code $code" grep -qE "^ +$code +[A-Z]" <<<"$man_text"
done
check "bash completion loads and completes set's options" \
  bash -c "source /usr/share/bash-completion/bash_completion 2>/dev/null || _init_completion() { cur=\${COMP_WORDS[COMP_CWORD]}; prev=\${COMP_WORDS[COMP_CWORD-1]}; words=(\"\${COMP_WORDS[@]}\"); cword=\$COMP_CWORD; }
           source '$root/usr/share/bash-completion/completions/vdu'
           COMP_WORDS=(vdu set --re); COMP_CWORD=2; COMP_LINE='vdu set --re'; COMP_POINT=12; _vdu; [[ \${COMPREPLY[*]} == --read-error ]] &&
           COMP_WORDS=(vdu set --quiet ''); COMP_CWORD=3; COMP_LINE='vdu set --quiet '; COMP_POINT=16; _vdu; [[ \${COMPREPLY[*]} == 'persistent quiet performance standard' ]]"
check "/etc/vdu.conf sets nothing by default" \
  bash -c "(set -a; . '$root/etc/vdu.conf'; [[ -z \$VDU_SET ]])"
# The root holds only this package: give it the shell the units run and the targets they
# name, so that verify reports what is wrong with the units themselves.
mkdir -p "$root/bin"
cp /bin/dash "$root/bin/sh"
for target in sysinit basic shutdown sleep suspend hibernate hybrid-sleep suspend-then-hibernate; do
  cp "/lib/systemd/system/$target.target" "$root/lib/systemd/system/"
done
check "the unit files pass systemd-analyze verify (vdu-apply@sg0, vdu-resume)" \
  bash -c "out=\$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no --root='$root' \
              vdu-apply@sg0.service vdu-resume.service 2>&1)
           [[ -z \$out ]] || { echo \"\$out\"; false; }"
check "vdu-apply@.service runs vdu set /dev/%I \$VDU_SET --if-needed --wait 86400, skipped without VDU_SET" \
  bash -c "grep -qx 'ExecStart=/usr/bin/vdu set /dev/%I \$VDU_SET --if-needed --wait 86400' '$root/lib/systemd/system/vdu-apply@.service' &&
           grep -qx \"ExecCondition=/bin/sh -c 'test -n \\\"\\\$\\\$VDU_SET\\\"'\" '$root/lib/systemd/system/vdu-apply@.service'"
check "vdu-resume.service is enabled for the sleep targets" \
  test -L "$root/etc/systemd/system/suspend.target.wants/vdu-resume.service"
check "the udev rule parses and starts vdu-apply@%k.service for the maker's type-5 drives" \
  python3 tools/release_checks.py udev-rule "$root/lib/udev/rules.d/60-vdu.rules" vdu-apply@.service
check "dpkg --purge removes the package, its conffile and the resume link" \
  bash -c "dpkg --root='$root' --force-script-chrootless --force-not-root --log='$WORK/dpkg.log' --purge vdu &&
           [[ ! -e '$root/usr/bin/vdu' && ! -e '$root/etc/vdu.conf' &&
              ! -e '$root/etc/systemd/system/suspend.target.wants/vdu-resume.service' ]]"

# --- the Ansible collection -----------------------------------------------------------------
collection=$DIST/vantora-bd-$GALAXY_VERSION.tar.gz
check "the collection vantora-bd-$GALAXY_VERSION.tar.gz: manifest, checksums, modules and role" \
  python3 tools/release_checks.py collection "$collection" "$GALAXY_VERSION"
check "ansible-galaxy installs the collection and ansible-doc reads its modules and role" \
  bash -c "rm -rf '$WORK/galaxy' && ansible-galaxy collection install -p '$WORK/galaxy' '$collection' &&
           ANSIBLE_COLLECTIONS_PATH='$WORK/galaxy' ansible-doc vantora.bd.drive_settings | grep -q read_error_mode &&
           ANSIBLE_COLLECTIONS_PATH='$WORK/galaxy' ansible-doc vantora.bd.drive_info | grep -q 'vdu show' &&
           ANSIBLE_COLLECTIONS_PATH='$WORK/galaxy' ansible-doc -t role vantora.bd.vdu | grep -q vdu_settings"
# Faulty copies: another version in the manifest, a module changed after the build.
mkdir -p "$WORK/faulty-collection"
tar -xzf "$collection" -C "$WORK/faulty-collection"
sed -i "s/\"version\": \"$GALAXY_VERSION\"/\"version\": \"9.9.9\"/" "$WORK/faulty-collection/MANIFEST.json"
# Member names as ansible-galaxy writes them (no "./" in front).
# shellcheck disable=SC2046  # one argument per member name
faulty_tar() { tar -czf "$1" -C "$WORK/faulty-collection" $(cd "$WORK/faulty-collection" && ls -A); }
faulty_tar "$WORK/collection-version.tar.gz"
rejects "the collection check rejects another version" \
  python3 tools/release_checks.py collection "$WORK/collection-version.tar.gz" "$GALAXY_VERSION"
tar -xzf "$collection" -C "$WORK/faulty-collection"
echo "# changed" >>"$WORK/faulty-collection/plugins/modules/drive_settings.py"
faulty_tar "$WORK/collection-changed.tar.gz"
rejects "the collection check rejects a module changed after the build" \
  python3 tools/release_checks.py collection "$WORK/collection-changed.tar.gz" "$GALAXY_VERSION"

# --- the source tarball ---------------------------------------------------------------------
tarball=$DIST/$NAME.tar.gz
if [[ -f $tarball ]]; then
  check "source tarball unpacks into $NAME/ with CMakeLists.txt and CHANGELOG.md" \
    bash -c "tar -xzf '$tarball' -C '$WORK' && [[ -f '$WORK/$NAME/CMakeLists.txt' && -f '$WORK/$NAME/CHANGELOG.md' ]]"
  check "source tarball holds its commit for builds without git" \
    bash -c "grep -qxE '[0-9a-f]{7,}' '$WORK/$NAME/cmake/git-commit.txt'"
  # Configured and the commit header made, not built: a full build is the linux stage's.
  check "source tarball configures and its build names the archived commit" \
    bash -c "cd '$WORK/$NAME' && cmake --preset linux >/dev/null &&
             cmake --build build/linux --target vdu_build_info >/dev/null &&
             grep -q \"VDU_GIT_COMMIT \\\"\$(cat cmake/git-commit.txt)\\\"\" build/linux/generated/vdu_build.h"
else
  fail "source tarball $tarball exists"
fi

echo "release: $passed passed, $failed failed"
((failed == 0))
