// list_extract ARCHIVE [DIR]: lists ARCHIVE's entries and, with DIR, extracts them below DIR,
// using only Quorvex's public API.
#include <cstdio>

#include "quorvex/quorvex.h"

// Opens the archive, prints a line per readable entry, then extracts if asked; the exit status is
// 2 for a wrong argument count, 3 for a failed open, 1 for any later failure, else 0.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: list_extract ARCHIVE [DIR]\n");
    return 2;
  }
  quorvex::Reader reader;
  if (quorvex::Status status = reader.Open(argv[1]); !status) {
    std::fprintf(stderr, "list_extract: %s\n", status.ToString().c_str());
    return 3;
  }
  int exitStatus = 0;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    quorvex::Entry entry;
    if (quorvex::Status status = reader.GetEntry(i, entry); !status) {
      std::fprintf(stderr, "list_extract: %s\n", status.ToString().c_str());
      // Remembered rather than returned, so one unreadable entry does not hide those after it.
      exitStatus = 1;
      continue;
    }
    std::printf("%10llu  %08x  %s\n", static_cast<unsigned long long>(entry.size), entry.crc32,
                entry.name.c_str());
  }
  // Runs even after a listing failure, and success here does not reset exitStatus to 0.
  if (argc == 3) {
    if (quorvex::Status status = reader.ExtractAll(argv[2]); !status) {
      std::fprintf(stderr, "list_extract: %s\n", status.ToString().c_str());
      exitStatus = 1;
    }
  }
  return exitStatus;
}
