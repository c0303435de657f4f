# shellcheck shell=bash
# Shared by the scripts that run the Windows program under Wine: a private Wine prefix, a
# private X display and a drive model, each started and ended by the caller. Source it.

# Quiet Wine, no crash debugger that would wait for someone to answer it, and no prompts to
# download Mono or Gecko while a prefix is made.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"

# wine_make_prefix DIR: a fresh 64-bit prefix in DIR with the settings the tests need.
wine_make_prefix() {
  local prefix=$1
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  local display_pid display
  xvfb_start "$prefix.xvfb" display_pid display
  # wineboot complains about a missing 32-bit rundll32.exe: harmless, 64-bit only here.
  WINEPREFIX=$prefix DISPLAY=$display timeout -k 10 180 wine wineboot -i >"$prefix.boot.log" 2>&1 ||
    { cat "$prefix.boot.log" >&2; xvfb_stop "$display_pid"; return 1; }
  # Without a window manager Wine waits up to 2 s whenever a top-level window is hidden or
  # destroyed, unless it manages no windows itself.
  WINEPREFIX=$prefix DISPLAY=$display timeout -k 10 60 \
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >>"$prefix.boot.log" 2>&1
  # The Japanese dialogs ask for "ＭＳ Ｐゴシック", a proportional font: stand in IPA's
  # proportional Gothic rather than the fixed-pitch one Wine would take, so that the texts fit
  # the controls as they do on Windows.
  printf '\xff\xfe' >"$prefix.fonts.reg"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"ＭＳ Ｐゴシック"="IPAPGothic"\r\n"ＭＳ ゴシック"="IPAGothic"\r\n' |
    iconv -f UTF-8 -t UTF-16LE >>"$prefix.fonts.reg"
  WINEPREFIX=$prefix DISPLAY=$display timeout -k 10 60 wine regedit /S "Z:$prefix.fonts.reg" \
    >>"$prefix.boot.log" 2>&1
  # This Wine does not pick up its own TrueType fonts (Marlett draws the title-bar buttons);
  # the prefix's Fonts folder is searched.
  if [[ -d /usr/share/wine/fonts ]]; then
    cp -n /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  WINEPREFIX=$prefix timeout -k 5 30 wineserver -w || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  xvfb_stop "$display_pid"
}

# wine_copy_prefix TEMPLATE DIR: a private copy of a prefix, made cheaply: the files under
# drive_c (Wine's DLLs, never written in place) are hard links, the rest (registry, server
# state) real copies.
wine_copy_prefix() {
  local template=$1 prefix=$2 entry
  rm -rf "$prefix"
  mkdir -p "$prefix"
  for entry in "$template"/* "$template"/.[!.]*; do
    [[ -e $entry ]] || continue
    if [[ $(basename "$entry") == drive_c ]]; then
      cp -al "$entry" "$prefix/"
    else
      cp -a "$entry" "$prefix/"
    fi
  done
}

# xvfb_start TAG PIDVAR DISPLAYVAR [GEOMETRY]: a new X server on a free display number.
xvfb_start() {
  local tag=$1 geometry=${4:-1280x1024x24}
  local fifo="$tag.displayfd"
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 9 -screen 0 "$geometry" -nolisten tcp -noreset 9>"$fifo" \
    >"$tag.log" 2>&1 &
  local pid=$!
  local number=""
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [[ -z $number ]]; then
    echo "Xvfb did not start (see $tag.log)" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  printf -v "$2" '%s' "$pid"
  printf -v "$3" ':%s' "$number"
}

xvfb_stop() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# model_start DIR PIDVAR PORTVAR MODEL ARGS...: the drive model on a free loopback port, its
# request log in DIR/model.log.
model_start() {
  local dir=$1 pidvar=$2 portvar=$3 model=$4
  shift 4
  rm -f "$dir/model.port" "$dir/model.log"
  timeout -k 5 900 "$model" --port 0 --port-file "$dir/model.port" --log "$dir/model.log" "$@" \
    >"$dir/model.out" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    [[ -s $dir/model.port ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "drive model did not start:" >&2
      cat "$dir/model.out" >&2
      return 1
    fi
    sleep 0.1
  done
  if [[ ! -s $dir/model.port ]]; then
    echo "drive model wrote no port" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  printf -v "$pidvar" '%s' "$pid"
  printf -v "$portvar" '%s' "$(tr -d '[:space:]' <"$dir/model.port")"
}

model_stop() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Grabs the screen area of a window given as "x y w h" (what the UI driver's rect prints).
screenshot_window() {
  local out=$1 rect=$2 x y w h
  read -r x y w h <<<"$rect"
  (( x < 0 )) && x=0
  (( y < 0 )) && y=0
  import -silent -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
}
