# shellcheck shell=bash
# The x86 Windows Installer package in the QEMU Wine guest, sourced by tests/qemu/release-job.sh
# when VDU_STAGE_MSI names it: installed by 32-bit Wine's own msiexec into the 32-bit prefix
# with VDU_SET, the installed vdu.exe run from its place, then uninstalled. With
# VDU_STAGE_MSI64 (the x64 package of the same version) and the 64-bit prefix, one architecture
# over the other there: x64 with VDU_SET, x86 over it and x64 back without VDU_SET, then
# uninstalled (32-bit programs of a 64-bit prefix run here, where 32-bit Wine is). Each step
# keeps its evidence in $RESULTS/msi-STEP (see tests/msi/msi_test.py, which judges it on the
# host): the exit code, output and process trace, the files under the folders an installation
# touches, the registry keys it touches, the task definitions.
msi_file=${VDU_STAGE_MSI:?}
msi_vdu_set="--read-error perfect"
msi_installed='C:\Program Files\Vantora BD Drive Utility\vdu.exe'
# shellcheck disable=SC2153 # set by scripts/qemu/guest/wine-session.sh
msi_prefix=$PREFIX32
msi_loader=/usr/lib/wine/wine

msi_wine() { WINEPREFIX=$msi_prefix WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d" "$@"; }

# msi_snapshot DIR
msi_snapshot() {
  local dir=$1 top
  mkdir -p "$dir/copies"
  (
    cd "$msi_prefix/drive_c" || exit 1
    for top in "Program Files" "Program Files (x86)" "ProgramData/Microsoft/Windows/Start Menu" \
      users windows/system32/tasks windows/Installer; do
      [[ -d $top ]] || continue
      find "$top" -type d -printf 'dir %p\n'
      find "$top" -type f -print0 | xargs -0 -r sha256sum | sed 's/  / /'
    done
  ) >"$dir/files.txt"
  local z=Z:${dir//\//\\} wow=""
  # The 32-bit view of a 64-bit prefix, where the x86 package writes.
  [[ -d $msi_prefix/drive_c/windows/syswow64 ]] &&
    wow=" & reg export HKLM\\Software\\Wow6432Node\\Vantora $z\\vantora32.reg /y & reg export HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall $z\\uninstall32.reg /y"
  msi_wine timeout -k 5 120 "$msi_loader" cmd /c \
    "reg export HKLM\\Software\\Vantora $z\\vantora.reg /y & reg export HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall $z\\uninstall.reg /y & reg export HKLM\\Software\\Classes\\Installer\\Products $z\\products.reg /y$wow" \
    >/dev/null 2>&1 </dev/null || true
  local folder
  for folder in "$msi_prefix/drive_c/Program Files/Vantora BD Drive Utility" \
    "$msi_prefix/drive_c/Program Files (x86)/Vantora BD Drive Utility"; do
    [[ -f $folder/vdu-task.xml ]] && cp "$folder/vdu-task.xml" "$dir/copies/vdu-task.xml"
  done
  [[ -f "$msi_prefix/drive_c/windows/system32/tasks/Vantora drive settings" ]] &&
    cp "$msi_prefix/drive_c/windows/system32/tasks/Vantora drive settings" "$dir/copies/scheduler-task"
  find "$msi_prefix/drive_c" -path '*Start Menu*' -name 'Vantora BD Drive Utility.lnk' \
    -exec cp {} "$dir/copies/shortcut.lnk" \; 2>/dev/null
  return 0
}

# msi_step NAME ARGS...: msiexec ARGS with the process trace, then the snapshot.
msi_step() {
  local name=$1 dir=$RESULTS/msi-$1 start rc=0
  shift
  mkdir -p "$dir"
  start=$(date +%s.%N)
  msi_wine env WINEDEBUG=+process timeout -k 5 600 "$msi_loader" msiexec "$@" \
    >"$dir/out" 2>"$dir/err" </dev/null || rc=$?
  echo "$rc" >"$dir/rc"
  say "MSI $name rc=$rc seconds=$(seconds_since "$start")"
  msi_snapshot "$dir"
}

msi_start=$(date +%s.%N)
msi_snapshot "$RESULTS/msi-fresh"
msi_step install /i "Z:${msi_file//\//\\}" /qn "VDU_SET=$msi_vdu_set"
printf '%s\n' "$msi_vdu_set" >"$RESULTS/msi-install/vdu_set"
msi_wine timeout -k 5 120 /usr/lib/wine/wine "$msi_installed" --version \
  >"$RESULTS/msi-install/version.out" 2>/dev/null </dev/null || true
rc=0
msi_wine timeout -k 5 150 /usr/lib/wine/wine "$msi_installed" scan --json \
  >"$RESULTS/msi-install/scan.out" 2>/dev/null </dev/null || rc=$?
echo "$rc" >"$RESULTS/msi-install/scan.rc"
msi_step uninstall /x "Z:${msi_file//\//\\}" /qn
say "MSI done seconds=$(seconds_since "$msi_start")"

if [[ -n ${VDU_STAGE_MSI64:-} && -n ${PREFIX64:-} ]]; then
  # One architecture over the other, the same version, in a 64-bit prefix: the VDU_SET the
  # first was given is kept, and each time the task runs the vdu.exe just installed. The
  # host's 64-bit prefix has no 32-bit half (32-bit Wine runs only here): this one is made
  # here, with both.
  msi_start=$(date +%s.%N)
  msi_prefix=/tmp/vdu-prefix-wow64
  msi_loader=/usr/lib/wine/wine64
  rm -rf "$msi_prefix"
  WINEPREFIX=$msi_prefix timeout -k 10 300 "$msi_loader" wineboot -i >"$RESULTS/msi-cross.boot.log" 2>&1 || true
  WINEPREFIX=$msi_prefix timeout -k 5 60 wineserver -w || true
  # One wineserver for all the steps, started once wineboot's have ended (as the host's msi
  # stage does), and a first task until the Task Scheduler answers.
  WINEPREFIX=$msi_prefix wineserver -p || true
  iconv -f UTF-8 -t UTF-16 "$VDU_ROOT/packaging/windows/vdu-task.xml.in" >/tmp/vdu-probe-task.xml
  for msi_try in 1 2 3 4 5; do
    msi_wine timeout -k 5 120 "$msi_loader" schtasks /Create /F /TN vdu-probe /XML 'Z:\tmp\vdu-probe-task.xml' \
      >/dev/null 2>&1 </dev/null && break
    sleep 2
  done
  msi_wine timeout -k 5 120 "$msi_loader" schtasks /Delete /F /TN vdu-probe >/dev/null 2>&1 </dev/null || true
  say "MSI cross prefix made seconds=$(seconds_since "$msi_start") schtasks_tries=$msi_try"
  msi_x64="Z:${VDU_STAGE_MSI64//\//\\}"
  msi_x86="Z:${msi_file//\//\\}"
  printf '%s\n' "$msi_vdu_set" >"$RESULTS/msi-cross.vdu_set"
  msi_snapshot "$RESULTS/msi-cross-fresh"
  msi_step cross-x64 /i "$msi_x64" /qn "VDU_SET=$msi_vdu_set"
  msi_step cross-x86 /i "$msi_x86" /qn
  msi_step cross-x64-back /i "$msi_x64" /qn
  msi_step cross-uninstall /x "$msi_x64" /qn
  WINEPREFIX=$msi_prefix wineserver -k 2>/dev/null || true
  say "MSI cross done seconds=$(seconds_since "$msi_start")"
fi
