# shellcheck shell=bash
# The x86 Windows Installer package in the QEMU Wine guest, sourced by tests/qemu/release-job.sh
# when VDU_STAGE_MSI names it: installed by 32-bit Wine's own msiexec into the 32-bit prefix
# with VDU_SET, the installed vdu.exe run from its place, then uninstalled. Each step keeps its
# evidence in $RESULTS/msi-STEP (see tests/msi/msi_test.py, which judges it on the host): the
# exit code, output and process trace, the files under the folders an installation touches,
# the registry keys it touches, the task definitions.
msi_file=${VDU_STAGE_MSI:?}
msi_vdu_set="--read-error perfect"
msi_installed='C:\Program Files\Vantora BD Drive Utility\vdu.exe'

msi_wine() { WINEPREFIX=$PREFIX32 WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d" "$@"; }

# msi_snapshot DIR
msi_snapshot() {
  local dir=$1 top
  mkdir -p "$dir/copies"
  (
    cd "$PREFIX32/drive_c" || exit 1
    for top in "Program Files" "ProgramData/Microsoft/Windows/Start Menu" users \
      windows/system32/tasks windows/Installer; do
      [[ -d $top ]] || continue
      find "$top" -type d -printf 'dir %p\n'
      find "$top" -type f -print0 | xargs -0 -r sha256sum | sed 's/  / /'
    done
  ) >"$dir/files.txt"
  local z=Z:${dir//\//\\}
  msi_wine timeout -k 5 120 /usr/lib/wine/wine cmd /c \
    "reg export HKLM\\Software\\Vantora $z\\vantora.reg /y & reg export HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall $z\\uninstall.reg /y & reg export HKLM\\Software\\Classes\\Installer\\Products $z\\products.reg /y" \
    >/dev/null 2>&1 </dev/null || true
  local folder="$PREFIX32/drive_c/Program Files/Vantora BD Drive Utility"
  [[ -f $folder/vdu-task.xml ]] && cp "$folder/vdu-task.xml" "$dir/copies/vdu-task.xml"
  [[ -f "$PREFIX32/drive_c/windows/system32/tasks/Vantora drive settings" ]] &&
    cp "$PREFIX32/drive_c/windows/system32/tasks/Vantora drive settings" "$dir/copies/scheduler-task"
  find "$PREFIX32/drive_c" -path '*Start Menu*' -name 'Vantora BD Drive Utility.lnk' \
    -exec cp {} "$dir/copies/shortcut.lnk" \; 2>/dev/null
  return 0
}

# msi_step NAME ARGS...: msiexec ARGS with the process trace, then the snapshot.
msi_step() {
  local name=$1 dir=$RESULTS/msi-$1 start rc=0
  shift
  mkdir -p "$dir"
  start=$(date +%s.%N)
  msi_wine env WINEDEBUG=+process timeout -k 5 600 /usr/lib/wine/wine msiexec "$@" \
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
