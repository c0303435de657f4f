# shellcheck shell=bash
# Job of scripts/qemu/selftest-wine.sh, sourced in the Wine guest by guest/wine-session.sh.
# Per architecture: sptdprobe twice between trace markers
# (64-bit: 10, 11, 12; 32-bit: 20, 21, 22). VDU_GUI names the architectures ("64", "64,32")
# that also show the GUI probe, found and closed by findwin from a second program of the same
# prefix, with screenshots of it.
for arch in $ARCHS; do
  base=$((arch == 64 ? 10 : 20))
  vdu_mark "$base"
  vdu_run "$arch" "sptd$arch" 240 "$VDU_BIN/sptdprobe$arch.exe"
  vdu_mark $((base + 1))
  vdu_run "$arch" "sptd$arch-warm" 120 "$VDU_BIN/sptdprobe$arch.exe"
  vdu_mark $((base + 2))
done

if [[ -n ${VDU_GUI:-} ]]; then
  for arch in ${VDU_GUI//,/ }; do
    vdu_start "$arch" "gui$arch" "$VDU_BIN/guiprobe$arch.exe"
    vdu_run "$arch" "find$arch" 150 "$VDU_BIN/findwin$arch.exe" vdu-guiprobe 120
    rect=$(tr -d '\r' <"$RESULTS/find$arch.out" | sed -n 's/.* rect=//p')
    [[ -n $rect ]] && vdu_screenshot "gui$arch" "$rect"
    vdu_screenshot "screen$arch"
    vdu_run "$arch" "press$arch" 60 "$VDU_BIN/findwin$arch.exe" vdu-guiprobe 10 --press-ok
    vdu_wait "gui$arch" 60
  done
fi
return 0
