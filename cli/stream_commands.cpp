// list and test of an archive arriving on standard input through a pipe, walked front to back.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "quorvex/stream_reader.h"

namespace quorvex::cli {
namespace {

constexpr std::string_view kStandardInput = "-";

// Walks the stream: `each` is told every entry once its content has been read through and
// checked (or its failure). Reports the central directory's differences from the walk. Returns
// the failures counted, or none when the stream holds no archive at all.
template <typename Each>
std::optional<uint64_t> WalkStream(Each each) {
  StreamReader reader;
  if (const Status opened = reader.Open(StandardInputStream()); !opened) {
    ReportFailure(kStandardInput, opened);
    return std::nullopt;
  }
  uint64_t failed = 0;
  uint64_t walked = 0;
  for (;;) {
    Entry entry;
    bool more = false;
    if (const Status next = reader.Next(entry, more); !next) {
      ReportFailure(kStandardInput, next);
      if (walked == 0) return std::nullopt;
      return failed + 1;  // what follows cannot be found
    }
    if (!more) break;
    ++walked;
    const Status read = reader.ReadContent({}, &entry);
    if (!read) ++failed;
    each(entry, read);
    if (!read) return failed;  // the next header's place is unknown
  }
  std::vector<std::string> differences;
  reader.CheckDirectory(differences);
  for (const std::string& difference : differences)
    std::fprintf(stderr, "quorvex: -: %s\n", difference.c_str());
  return failed + differences.size();
}

}  // namespace

int ListStream(bool json, Verbosity verbosity) {
  const bool frame = !json && verbosity != Verbosity::kQuiet;
  if (frame) PrintListFrame(true, 0, 0, 0);
  uint64_t count = 0, totalSize = 0, totalCompressed = 0;
  const std::optional<uint64_t> failed = WalkStream([&](const Entry& entry, const Status& read) {
    if (!read) {
      ReportFailure(entry.name, read);
      return;
    }
    ++count;
    totalSize += entry.size;
    totalCompressed += entry.compressedSize;
    PrintListedEntry(entry, json, verbosity);
  });
  if (!failed) return kExitArchiveUnreadable;
  if (frame) PrintListFrame(false, count, totalSize, totalCompressed);
  return *failed > 0 ? kExitSomeFailed : kExitOk;
}

int TestStream(Verbosity verbosity) {
  uint64_t count = 0;
  const std::optional<uint64_t> failed = WalkStream([&](const Entry& entry, const Status& read) {
    ++count;
    if (!read) {
      ReportFailure(entry.name, read);
    } else if (verbosity == Verbosity::kVerbose) {
      std::printf("    testing: %-40s OK\n", Escaped(entry.name).c_str());
    }
  });
  if (!failed) return kExitArchiveUnreadable;
  if (verbosity != Verbosity::kQuiet) {
    if (*failed == 0) {
      std::printf("No errors detected in - (%llu entries).\n",
                  static_cast<unsigned long long>(count));
    } else {
      std::printf("%llu problems found in - (%llu entries).\n",
                  static_cast<unsigned long long>(*failed), static_cast<unsigned long long>(count));
    }
  }
  return *failed > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
