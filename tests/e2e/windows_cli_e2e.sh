#!/usr/bin/env bash
# The Windows program end to end, under Wine, judged from the build machine:
#   - `quorvex.exe zip` on the samples writes the same bytes as the Linux build's `quorvex zip`, and
#     Info-ZIP and Python accept the archive;
#   - `quorvex.exe unzip` extracts archives made by Info-ZIP, Python and 7z exactly;
#   - exit statuses and messages are as documented (Wine's C runtime ends lines with CRLF, so
#     output is compared with the carriage returns removed).
#
# Usage: windows_cli_e2e.sh WINE QUORVEX_EXE EXAMPLES_DIR [LINUX_QUORVEX]
# Without LINUX_QUORVEX the byte-for-byte comparison is skipped (and said so). Exits 77 (skip)
# when Wine cannot run the program at all. Wine's prefix and debug settings come from the
# environment (WINEPREFIX, WINEDEBUG).
set -euo pipefail
wine=$1
exe=$2
examples=$3
linux=${4:-}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Runs the Windows program in folder $1 with the remaining arguments; sets status, out, err.
run() {
  local dir=$1
  shift
  set +e
  (cd "$dir" && TZ=UTC "$wine" "$exe" "$@" >"$scratch/out" 2>"$scratch/err")
  status=$?
  set -e
  out=$(tr -d '\r' <"$scratch/out")
  err=$(tr -d '\r' <"$scratch/err")
}
have() { command -v "$1" >/dev/null 2>&1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/probe"
run "$scratch/probe" --version
if [ "$status" -ne 0 ] && [ -z "$out" ]; then
  echo "SKIP: Wine cannot run $exe here: $err" >&2
  exit 77
fi
[ "$out" = "quorvex (Quorvex) 1.0.0.1" ] || fail "--version printed '$out'"

# ---- zip: the archive of the samples ----
# One folder for both programs: the archive records the sources' access times, which the first
# reading of a copied file may move; a first Linux run settles them, the second is the reference.
# The creation time comes from the file system's birth time on Linux, which Wine cannot read (it
# reports the modification time there); moving each copy's modification time to its birth time
# gives both programs the same three times to record.
mkdir "$scratch/win"
cp "$examples/simple.jpg" "$examples/simple.txt" "$scratch/win/"
for source in "$scratch/win/simple.jpg" "$scratch/win/simple.txt"; do
  born=$(stat -c %W "$source")
  [ "$born" -gt 0 ] 2>/dev/null && touch -m -d "@$born" "$source"
done
if [ -n "$linux" ]; then
  (cd "$scratch/win" && TZ=UTC "$linux" zip && TZ=UTC "$linux" zip &&
    mv simple1.zip "$scratch/linux.zip")
else
  echo "note: no Linux build given, the byte-for-byte comparison is skipped" >&2
fi
run "$scratch/win" zip
[ "$status" -eq 0 ] || fail "zip exited $status: $err"
[ -z "$err" ] || fail "zip wrote to standard error: $err"
if [ -n "$linux" ]; then
  cmp "$scratch/win/simple1.zip" "$scratch/linux.zip" ||
    fail "the Windows archive differs from the Linux build's"
fi
if have unzip; then
  (cd "$scratch/win" && unzip -tq simple1.zip >/dev/null) || fail "Info-ZIP rejects the archive"
else
  fail "Info-ZIP unzip is not installed (Debian package unzip)"
fi
(cd "$scratch/win" && python3 -c "
import zipfile
z = zipfile.ZipFile('simple1.zip')
assert z.testzip() is None
assert z.namelist() == ['znsimple.jpg', 'znsimple.txt'], z.namelist()
assert z.read('znsimple.jpg') == open('simple.jpg', 'rb').read()
assert z.read('znsimple.txt') == open('simple.txt', 'rb').read()
") || fail "Python's zipfile rejects the archive"

# ---- unzip: archives of the peers, extracted exactly ----
tree="$scratch/tree"
mkdir -p "$tree/folder/inner"
cp -p "$examples/simple.jpg" "$tree/picture.jpg"
cp -p "$examples/simple.txt" "$tree/folder/notes.txt"
head -c 100000 /dev/urandom >"$tree/folder/inner/noise.bin"
: >"$tree/empty.txt"
declare -A makers=(
  [infozip]="zip -q -r ../peer.zip ."
  [python_deflated]="python3 -c \"import zipfile, os
with zipfile.ZipFile('../peer.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk('.'):
        for name in sorted(files): z.write(os.path.join(root, name)[2:])\""
  [python_stored]="python3 -c \"import zipfile, os
with zipfile.ZipFile('../peer.zip', 'w', zipfile.ZIP_STORED) as z:
    for root, dirs, files in os.walk('.'):
        for name in sorted(files): z.write(os.path.join(root, name)[2:])\""
  [7z]="7z a -tzip -bd -bso0 ../peer.zip ."
)
for maker in infozip python_deflated python_stored 7z; do
  tool=${makers[$maker]%% *}
  if ! have "$tool"; then
    fail "$tool is not installed: the $maker archive cannot be made"
    continue
  fi
  rm -f "$scratch/peer.zip"
  (cd "$tree" && eval "${makers[$maker]}") || {
    fail "$maker could not make its archive"
    continue
  }
  work="$scratch/unzip-$maker"
  mkdir "$work"
  cp "$scratch/peer.zip" "$work/simple1.zip"
  run "$work" unzip
  [ "$status" -eq 0 ] || fail "unzip of the $maker archive exited $status: $err"
  rm "$work/simple1.zip"
  diff -r "$tree" "$work" >/dev/null || fail "unzip of the $maker archive differs from the sources"
done

# ---- passwords: AES through the system's CNG, both ways with 7z ----
if have 7z; then
  printf 'pw pass\n' >"$scratch/pw"
  run "$tree" create -q -e --password-file ../pw ../ours-aes.zip .
  [ "$status" -eq 0 ] || fail "create -e exited $status: $err"
  mkdir "$scratch/aes-7z"
  (cd "$scratch/aes-7z" && 7z x -bd -bso0 -y '-ppw pass' ../ours-aes.zip >/dev/null) ||
    fail "7z cannot read the AES archive of quorvex.exe"
  diff -r "$tree" "$scratch/aes-7z" >/dev/null || fail "7z's extraction of our AES archive differs"
  (cd "$tree" && 7z a -tzip -bd -bso0 '-ppw pass' -mem=AES256 ../peer-aes.zip . >/dev/null) ||
    fail "7z could not make its AES archive"
  mkdir "$scratch/aes-ours"
  run "$scratch" extract -q --password-file pw peer-aes.zip -d aes-ours
  [ "$status" -eq 0 ] || fail "extract of the 7z AES archive exited $status: $err"
  diff -r "$tree" "$scratch/aes-ours" >/dev/null || fail "our extraction of 7z's AES archive differs"
  mkdir "$scratch/aes-wrong"
  run "$scratch" extract -q --password-file ../probe/none peer-aes.zip -d aes-wrong
  [ "$status" -eq 2 ] || fail "extract with a missing password file exited $status"
  printf 'wrong\n' >"$scratch/wrong"
  run "$scratch" extract -q --password-file wrong peer-aes.zip -d aes-wrong
  [ "$status" -eq 1 ] || fail "extract with a wrong password exited $status"
  case "$err" in *"wrong password"*) ;; *) fail "a wrong password said '$err'" ;; esac
else
  fail "7z is not installed (Debian package p7zip-full): the AES round trip cannot run"
fi

# ---- exit statuses and messages ----
mkdir "$scratch/half"
cp "$examples/simple.txt" "$scratch/half/"
run "$scratch/half" zip
[ "$status" -eq 1 ] || fail "zip without simple.jpg exited $status"
[ "$err" = 'quorvex: AddEntry("znsimple.jpg", "simple.jpg"): RESULT_NO_FILE' ] ||
  fail "zip without simple.jpg said '$err'"
[ -f "$scratch/half/simple1.zip" ] || fail "zip without simple.jpg wrote no archive"

mkdir "$scratch/empty"
run "$scratch/empty" unzip
[ "$status" -eq 1 ] || fail "unzip without an archive exited $status"
[ -n "$err" ] || fail "unzip without an archive said nothing"

run "$scratch/empty" frobnicate
[ "$status" -eq 2 ] || fail "an unknown command exited $status"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "windows_cli_e2e: all checks passed"
