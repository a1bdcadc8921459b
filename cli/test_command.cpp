// quorvex test ARCHIVE: reads every entry through and checks its CRC-32, writing nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/entry_failures.h"
#include "quorvex/reader.h"

namespace quorvex::cli {
namespace {

constexpr std::string_view kTestUsage =
    "Usage: quorvex test [OPTION]... ARCHIVE\n"
    "Check every entry of ARCHIVE: read it through and compare its CRC-32, writing nothing.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet    print nothing but errors\n"
    "  -v, --verbose  print one line per entry\n"
    "  -h, --help     display this help and exit\n"
    "\n"
    "Exit status: 0 every entry is good, 1 some entries failed, 2 usage error, 3 the archive\n"
    "cannot be read.\n";

}  // namespace

int RunTest(std::span<char* const> words) {
  CommandWords read;
  if (const std::optional<int> exit = ReadCommandWords(words, "test", kTestUsage, read)) {
    return *exit;
  }
  const std::vector<std::string>& operands = read.operands;
  const Verbosity verbosity = read.verbosity;
  if (operands.empty()) return UsageError("test", "missing archive name");
  if (operands.size() > 1) return UsageError("test", "one archive at a time");
  if (ReadsStreamFromStandardInput(operands.front())) return TestStream(verbosity);

  ProgressLine line("testing", verbosity);
  uint64_t done = 0, bytesBefore = 0, totalBytes = 0, count = 0;
  Options options;
  options.progress = [&](const Progress& progress) {
    line.Update(done, count, bytesBefore + progress.entryBytesDone, totalBytes);
    return true;
  };
  Reader reader;
  if (const Status opened = reader.Open(ArchivePath(operands.front()), options); !opened) {
    ReportFailure(operands.front(), opened);
    return kExitArchiveUnreadable;
  }
  count = reader.EntryCount();
  // A count that disagrees with the directory is a fault of the archive, which test is for.
  const bool countWrong = ReportEntryCount(operands.front(), reader);
  const UnreadableTail tail = FindUnreadableTail(reader);
  std::vector<Entry> entries(tail.from);
  std::vector<Status> described(tail.from);
  for (uint64_t i = 0; i < tail.from; ++i) {
    described[i] = reader.GetEntry(i, entries[i]);
    totalBytes += entries[i].size;
  }
  uint64_t failed = tail.count;
  for (uint64_t i = 0; i < tail.from; ++i) {
    const std::string name = described[i] ? entries[i].name : operands.front();
    Status status = described[i];
    if (status) status = reader.Test(i);
    if (!status) {
      ++failed;
      line.Finish();
      ReportFailure(name, status);
    } else if (verbosity == Verbosity::kVerbose) {
      line.Finish();
      std::printf("    testing: %-40s OK\n", Escaped(name).c_str());
    }
    bytesBefore += entries[i].size;
    ++done;
  }
  line.Finish();
  if (tail.count != 0) ReportFailure(operands.front(), tail.failure);
  if (verbosity != Verbosity::kQuiet) {
    if (failed == 0 && countWrong) {
      std::printf("No entry is damaged in %s (%llu entries), but its entry count is wrong.\n",
                  Escaped(operands.front()).c_str(), static_cast<unsigned long long>(count));
    } else if (failed == 0) {
      std::printf("No errors detected in %s (%llu entries).\n", Escaped(operands.front()).c_str(),
                  static_cast<unsigned long long>(count));
    } else {
      std::printf("%llu of %llu entries failed in %s.\n", static_cast<unsigned long long>(failed),
                  static_cast<unsigned long long>(count), Escaped(operands.front()).c_str());
    }
  }
  return failed > 0 || countWrong ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
