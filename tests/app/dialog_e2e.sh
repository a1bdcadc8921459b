#!/usr/bin/env bash
# Conditions go to wait_for in single quotes on purpose: it evaluates them on each poll.
# shellcheck disable=SC2016

# End-to-end test of the dialog program on a virtual X display, driven as a person would drive it.
#
#   dialog_e2e.sh QUORVEX_DIALOG EXAMPLES_DIR [SCREENSHOT.png]
#
# Starts quorvex-dialog in a scratch folder holding EXAMPLES_DIR's simple.jpg and simple.txt,
# under Xvfb with the openbox window manager (which draws the caption), then:
#   1. saves a screenshot of the main dialog (to SCREENSHOT.png when given);
#   2. clicks "BtnZip" and checks that simple1.zip appears;
#   3. clicks "BtnUnzip" and checks that znsimple.jpg and znsimple.txt appear with the contents
#      of simple.jpg and simple.txt;
#   4. opens the About box from the dialog's context menu and closes it with Escape;
#   5. clicks OK and checks that the program ends with status 0;
# and in three more runs checks that Enter, Escape and the close box (Alt+F4) end the program.
#
# Buttons are found from the dialog's layout: the client area is 320 x 200 dialog units, so a
# control's centre in dialog units scales to pixels by the client area's size in pixels.
#
# Needs the Debian packages xvfb, openbox, xdotool, imagemagick and fonts-noto-cjk (for the
# Korean texts). Exits 77 (skipped) when a tool or the font is missing.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 QUORVEX_DIALOG EXAMPLES_DIR [SCREENSHOT.png]" >&2
  exit 2
fi
dialog=$(realpath "$1")
examples=$(realpath "$2")
screenshot=${3:+$(realpath -m "$3")}

for tool in Xvfb openbox xdotool import fc-list; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (apt-get install xvfb openbox xdotool imagemagick)" >&2
    exit 77
  fi
done

if [[ -z "$(fc-list :lang=ko family 2>/dev/null)" ]]; then
  echo "SKIP: no font with Hangul is installed (apt-get install fonts-noto-cjk)" >&2
  exit 77
fi

# Dialog units of dialog 102's client area and controls (centre points).
readonly CLIENT_DU_W=320 CLIENT_DU_H=200
readonly BTN_ZIP_DU=(65.5 63) BTN_UNZIP_DU=(149.5 62) OK_DU=(234 186) EMPTY_DU=(160 150)
readonly TIMEOUT=20  # seconds for any one thing to happen

scratch=$(mktemp -d)
xvfb_pid="" wm_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $wm_pid $xvfb_pid; do
    if kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Polls a shell condition once per 0.1 s for up to $2 (default TIMEOUT) seconds.
wait_for() {
  local deadline=$((SECONDS + ${2:-$TIMEOUT}))
  until eval "$1"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# A file that exists and has kept its size for a moment (its writer is done with it).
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
export DISPLAY
# The program's own environment: no desktop session, no accessibility bus.
export NO_AT_BRIDGE=1 GTK_THEME=Adwaita LANG=C.UTF-8
# In a sanitizer build, leaks of the toolkit's own caches are not ours to report.
suppressions="$(dirname "$(realpath "$0")")/lsan_suppressions.txt"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# The dialogs ask the window manager for a close box only (no minimise or maximise box); openbox
# draws its title buttons from the theme's layout whatever a window asks, so the layout here is
# window icon, caption, close box.
wm_config=()
if [[ -f /etc/xdg/openbox/rc.xml ]]; then
  sed 's|<titleLayout>[^<]*</titleLayout>|<titleLayout>NLC</titleLayout>|' \
    /etc/xdg/openbox/rc.xml >"$scratch/openbox-rc.xml"
  wm_config=(--config-file "$scratch/openbox-rc.xml")
fi
openbox "${wm_config[@]}" --sm-disable --startup "touch $scratch/wm-ready" \
  >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
wait_for '[[ -f "$scratch/wm-ready" ]]' || { echo "openbox did not start" >&2; exit 1; }

# ---- driving the dialog --------------------------------------------------------------------

workdir="$scratch/work"
geometry=""

start_dialog() {
  (cd "$workdir" && exec "$dialog") >"$scratch/dialog.log" 2>&1 &
  app_pid=$!
  local window
  window=$(timeout "$TIMEOUT" xdotool search --sync --onlyvisible --name '^Quorvex$' | head -n 1)
  [[ -n "$window" ]] || { cat "$scratch/dialog.log" >&2; echo "the dialog did not appear" >&2; exit 1; }
  main_window=$window
  # WIDTH and HEIGHT of the client area (X and Y are not used: behind a window manager's frame
  # xdotool reports them off by the frame; clicks are placed relative to the window instead).
  geometry=$(xdotool getwindowgeometry --shell "$main_window")
  eval "$geometry"
  xdotool windowactivate --sync "$main_window" 2>/dev/null || true
}

# Clicks the point at dialog units (du_x, du_y) of the main dialog's client area (button 3 for
# the right button).
click_du() {
  local px py
  px=$(awk -v w="$WIDTH" -v d="$1" -v c="$CLIENT_DU_W" 'BEGIN { printf "%d", d * w / c + 0.5 }')
  py=$(awk -v h="$HEIGHT" -v d="$2" -v c="$CLIENT_DU_H" 'BEGIN { printf "%d", d * h / c + 0.5 }')
  xdotool mousemove --window "$main_window" "$px" "$py"
  sleep 0.1
  xdotool click "${3:-1}"
}

# Waits for the program to end; checks its exit status.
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

# Run 1: the two commands, the About box, OK.
mkdir "$workdir"
cp "$examples/simple.jpg" "$examples/simple.txt" "$workdir/"
start_dialog
echo "dialog client area: ${WIDTH}x${HEIGHT} pixels"

if [[ -n "$screenshot" ]]; then
  mkdir -p "$(dirname "$screenshot")"
  xdotool mousemove 0 0
  sleep 0.5  # let the first paint settle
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

# The About item of the context menu; 'A' is its mnemonic. The About box is modal and takes the
# focus, so it is found as the active window (xdotool's name search does not match its Hangul).
active_name() { xdotool getactivewindow getwindowname 2>/dev/null || true; }
about_opened() {
  for _ in 1 2 3; do
    click_du "${EMPTY_DU[@]}" 3
    sleep 1  # a loaded machine may be slow to map the menu
    xdotool key a
    wait_for '[[ "$(active_name)" == "Quorvex 정보" ]]' 5 && return 0
    xdotool key Escape  # close a menu that is still open
  done
  return 1
}
if about_opened; then
  pass "the context menu's About item opens the About box"
  if [[ -n "$screenshot" ]]; then
    sleep 0.5
    import -display "$DISPLAY" -define png:exclude-chunks=date,time -frame -window "$(xdotool getactivewindow)" "${screenshot%.png}-about.png"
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

# Runs 2 to 4: Enter (the focus starts on OK, the first tab stop), Escape, and the close box
# (the window manager's Alt+F4).
start_dialog
xdotool key Return
expect_exit "Enter"

start_dialog
xdotool key Escape
expect_exit "Escape"

start_dialog
xdotool key alt+F4
expect_exit "the close box (Alt+F4)"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all dialog checks passed"
