#!/usr/bin/env bash
# Conditions go to wait_for in single quotes on purpose: it evaluates them on each poll.
# shellcheck disable=SC2016

# End-to-end test of the native Windows dialog program under Wine, on a virtual X display, driven
# as a person would drive it.
#
#   dialog_windows_e2e.sh WINE QUORVEX_DIALOG_EXE EXAMPLES_DIR [SCREENSHOT.png]
#
# Starts quorvex-dialog.exe in a scratch folder holding EXAMPLES_DIR's simple.jpg and simple.txt,
# under Xvfb with openbox (its keyboard bindings emptied, so that Alt+Space and Alt+F4 reach the
# program), then:
#   1. saves a screenshot of the main dialog (to SCREENSHOT.png when given);
#   2. clicks "BtnZip" and checks that simple1.zip appears;
#   3. clicks "BtnUnzip" and checks that znsimple.jpg and znsimple.txt appear with the contents
#      of simple.jpg and simple.txt;
#   4. opens the system menu with Alt+Space and chooses its last item, the About item (by
#      position: Wine adds an "About Wine" item with the same mnemonic), and closes the About box
#      with Escape;
#   5. clicks OK and checks that the program ends with status 0;
# and in three more runs checks that Enter, Escape and Alt+F4 (the system menu's Close) end it.
#
# Wine's prefix is a scratch one of the test's own. Korean texts need a font link
# from the dialog font to a Hangul font; the test sets it in the prefix. Exits 77 (skipped) when a
# tool, the Hangul font or a Wine able to run the program is missing.
set -euo pipefail

if [[ $# -lt 3 ]]; then
  echo "usage: $0 WINE QUORVEX_DIALOG_EXE EXAMPLES_DIR [SCREENSHOT.png]" >&2
  exit 2
fi
wine=$1
dialog=$(realpath "$2")
examples=$(realpath "$3")
screenshot=${4:+$(realpath -m "$4")}

for tool in Xvfb openbox xdotool import fc-list "$wine"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (apt-get install xvfb openbox xdotool imagemagick wine)" >&2
    exit 77
  fi
done
if [[ -z "$(fc-list :lang=ko family 2>/dev/null)" ]]; then
  echo "SKIP: no font with Hangul is installed (apt-get install fonts-noto-cjk)" >&2
  exit 77
fi

# Dialog units of dialog 102's client area and controls (centre points).
readonly CLIENT_DU_W=320 CLIENT_DU_H=200
readonly BTN_ZIP_DU=(65.5 63) BTN_UNZIP_DU=(149.5 62) OK_DU=(234 186)
readonly TIMEOUT=60  # seconds for any one thing to happen (Wine starts slowly on a busy machine)

scratch=$(mktemp -d)
xvfb_pid="" wm_pid="" app_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  for pid in $app_pid $wm_pid $xvfb_pid; do
    if kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# A prefix of the test's own, whose Wine server and desktop start on the test's display: a desktop
# that a shared prefix started without a display (before the test's, or with none at all) would
# keep the program's windows off the screen.
export WINEPREFIX=$scratch/wineprefix WINEDEBUG=${WINEDEBUG:--all}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

wait_for() {
  local deadline=$((SECONDS + ${2:-$TIMEOUT}))
  until eval "$1"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

settled() {
  [[ -f "$1" ]] || return 1
  local before
  before=$(stat -c %s "$1")
  sleep 0.3
  [[ $(stat -c %s "$1") == "$before" ]]
}

# ---- the display and the window manager ----------------------------------------------------

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_for '[[ -s "$scratch/display" ]]' || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$scratch/display")"
export DISPLAY LANG=C.UTF-8

# Openbox without key bindings (Alt+Space and Alt+F4 go to the program) and with a title bar of
# icon, caption and close box.
if [[ -f /etc/xdg/openbox/rc.xml ]]; then
  sed -e 's|<titleLayout>[^<]*</titleLayout>|<titleLayout>NLC</titleLayout>|' \
    -e '/<keyboard>/,/<\/keyboard>/c\<keyboard></keyboard>' \
    /etc/xdg/openbox/rc.xml >"$scratch/openbox-rc.xml"
else
  printf '<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard></keyboard></openbox_config>\n' \
    >"$scratch/openbox-rc.xml"
fi
openbox --config-file "$scratch/openbox-rc.xml" --sm-disable --startup "touch $scratch/wm-ready" \
  >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
wait_for '[[ -f "$scratch/wm-ready" ]]' || { echo "openbox did not start" >&2; exit 1; }

# ---- Wine: runs at all, and draws Hangul ---------------------------------------------------

if ! "$wine" cmd /c exit >"$scratch/wine.log" 2>&1; then
  echo "SKIP: Wine cannot run programs here: $(head -c 300 "$scratch/wine.log")" >&2
  exit 77
fi
# The dialogs' "MS Shell Dlg" maps to Tahoma; Tahoma's fallback for Hangul is the Noto CJK font.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK KR' /f >/dev/null 2>&1

# ---- driving the dialog --------------------------------------------------------------------

workdir="$scratch/work"

start_dialog() {
  (cd "$workdir" && exec "$wine" "$dialog") >"$scratch/dialog.log" 2>&1 &
  app_pid=$!
  local window
  window=$(timeout "$TIMEOUT" xdotool search --sync --onlyvisible --name '^Quorvex$' | head -n 1)
  [[ -n "$window" ]] || { cat "$scratch/dialog.log" >&2; echo "the dialog did not appear" >&2; exit 1; }
  main_window=$window
  eval "$(xdotool getwindowgeometry --shell "$main_window")"
  xdotool windowactivate --sync "$main_window" 2>/dev/null || true
  sleep 1  # Wine maps the window before its controls have painted
}

click_du() {
  local px py
  px=$(awk -v w="$WIDTH" -v d="$1" -v c="$CLIENT_DU_W" 'BEGIN { printf "%d", d * w / c + 0.5 }')
  py=$(awk -v h="$HEIGHT" -v d="$2" -v c="$CLIENT_DU_H" 'BEGIN { printf "%d", d * h / c + 0.5 }')
  xdotool mousemove --window "$main_window" "$px" "$py"
  sleep 0.2
  xdotool click 1
}

expect_exit() {
  local what=$1
  if wait_for '! kill -0 "$app_pid" 2>/dev/null'; then
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    if [[ $status == 0 ]]; then
      pass "$what ends the program"
    else
      fail "$what: exit status $status; the program's output:"
      head -n 60 "$scratch/dialog.log" >&2
    fi
  else
    fail "$what does not end the program"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  fi
}

active_name() { xdotool getactivewindow getwindowname 2>/dev/null || true; }

# Run 1: the two commands, the About box, OK.
mkdir "$workdir"
cp "$examples/simple.jpg" "$examples/simple.txt" "$workdir/"
start_dialog
echo "dialog window: ${WIDTH}x${HEIGHT} pixels"

if [[ -n "$screenshot" ]]; then
  mkdir -p "$(dirname "$screenshot")"
  xdotool mousemove 0 0
  sleep 1
  import -display "$DISPLAY" -define png:exclude-chunks=date,time -frame -window "$main_window" "$screenshot"
  echo "screenshot: $screenshot"
fi

click_du "${BTN_ZIP_DU[@]}"
if wait_for 'settled "$workdir/simple1.zip"'; then
  pass "BtnZip wrote simple1.zip ($(stat -c %s "$workdir/simple1.zip") bytes)"
else
  fail "BtnZip: no simple1.zip"
fi

click_du "${BTN_UNZIP_DU[@]}"
for name in jpg txt; do
  if wait_for "settled \"$workdir/znsimple.$name\""; then
    if cmp -s "$workdir/znsimple.$name" "$examples/simple.$name"; then
      pass "BtnUnzip extracted znsimple.$name equal to simple.$name"
    else
      fail "BtnUnzip: znsimple.$name differs from simple.$name"
    fi
  else
    fail "BtnUnzip: no znsimple.$name"
  fi
done

# The About item is the system menu's last: Up from the opened menu selects it.
about_opened() {
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$main_window" 2>/dev/null || true
    xdotool key alt+space
    sleep 1
    xdotool key Up Return
    wait_for '[[ "$(active_name)" == "Quorvex 정보" ]]' 10 && return 0
    xdotool key Escape
  done
  return 1
}
if about_opened; then
  pass "the system menu's About item opens the About box"
  if [[ -n "$screenshot" ]]; then
    sleep 1
    import -display "$DISPLAY" -define png:exclude-chunks=date,time -frame \
      -window "$(xdotool getactivewindow)" "${screenshot%.png}-about.png"
  fi
  xdotool key Escape
  if wait_for '[[ "$(active_name)" == "Quorvex" ]]'; then
    pass "Escape closes the About box"
  else
    fail "Escape does not close the About box"
  fi
else
  fail "no About box after choosing the About item"
fi

kill -0 "$app_pid" 2>/dev/null || fail "the program ended before OK was pressed"
click_du "${OK_DU[@]}"
expect_exit "OK"

# Runs 2 to 4: Enter (the focus starts on OK, the first tab stop), Escape, Alt+F4.
start_dialog
xdotool key Return
expect_exit "Enter"

start_dialog
xdotool key Escape
expect_exit "Escape"

start_dialog
xdotool key alt+F4
expect_exit "Alt+F4"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all dialog checks passed"
