#!/usr/bin/env bash
# Checks that a shared libquorvex exports the public API and nothing else: every defined dynamic
# symbol, demangled, belongs to Writer, Reader, Editor, EntryReader, StreamReader, the stream
# interfaces (their vtables and type information included), TreeWalk, Status, Password,
# MatchesGlob, ResultName, LibraryVersion or RemoveUnfinishedFilesOnInterrupt, and the main calls
# are among them.
#   tests/library/exports.sh path/to/libquorvex.so
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
api='Writer|Reader|Editor|EntryReader|StreamReader|RandomAccessInput|ForwardInput|OutputSink'
api+='|RandomAccessOutput'
api+='|TreeWalk|Status|Password|MatchesGlob|ResultName|LibraryVersion'
api+='|RemoveUnfinishedFilesOnInterrupt'
stray=$(grep -vE "^((vtable|typeinfo|typeinfo name) for )?quorvex::($api)\b" <<<"$symbols" |
  grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$stray" ]; then
  echo "exported beyond the public API:" >&2
  echo "$stray" >&2
  exit 1
fi
for wanted in 'quorvex::Writer::Create' 'quorvex::Reader::Open' 'quorvex::Reader::ExtractAll' \
  'quorvex::Editor::Commit' 'quorvex::Writer::CopyEntry' 'quorvex::Reader::OpenEntry' \
  'quorvex::EntryReader::Read' 'quorvex::StreamReader::Next' \
  'quorvex::TreeWalk::Next' 'quorvex::MatchesGlob' 'quorvex::ResultName' \
  'quorvex::RemoveUnfinishedFilesOnInterrupt'; do
  grep -qF "$wanted" <<<"$symbols" || { echo "missing export: $wanted" >&2; exit 1; }
done
echo "$(wc -l <<<"$symbols") exported symbols, all of the public API"
