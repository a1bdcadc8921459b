// quorvex test ARCHIVE: reads every entry through and checks its CRC-32, writing nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/entry_failures.h"
#include "cli/name_encoding_option.h"
#include "cli/passwords.h"
#include "quorvex/reader.h"

namespace quorvex::cli {
namespace {

constexpr std::string_view kTestUsage =
    "Usage: quorvex test [OPTION]... ARCHIVE\n"
    "Check every entry of ARCHIVE: read it through and compare its CRC-32, writing nothing.\n"
    "\n"
    "Options:\n"
    "%PASSWORD%"
    "  -q, --quiet    print nothing but errors\n"
    "  -v, --verbose  print one line per entry\n" QUORVEX_NAME_ENCODING_HELP
    "  -h, --help     display this help and exit\n"
    "\n"
    "An encrypted entry is read with the password the options give, or the one asked on the\n"
    "terminal; a wrong one fails that entry (\"wrong password\").\n"
    "Exit status: 0 every entry is good, 1 some entries failed, 2 usage error, 3 the archive\n"
    "cannot be read.\n";

}  // namespace

int RunTest(std::span<char* const> words) {
  CommandWords read;
  Options options;
  PasswordSource password;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (auto taken = TakeNameEncoding("test", word, arguments, options.nameEncoding)) return *taken;
    return ReadPasswordOption("test", word, arguments, password);
  };
  if (const std::optional<int> exit =
          ReadCommandWords(words, "test", WithPasswordHelp(kTestUsage), read, own)) {
    return *exit;
  }
  const std::vector<std::string>& operands = read.operands;
  const Verbosity verbosity = read.verbosity;
  if (operands.empty()) return UsageError("test", "missing archive name");
  if (operands.size() > 1) return UsageError("test", "one archive at a time");
  if (ReadsStreamFromStandardInput(operands.front())) return TestStream(verbosity);

  ProgressLine line("testing", verbosity);
  uint64_t done = 0, bytesBefore = 0, totalBytes = 0, count = 0;
  options.progress = [&](const Progress& progress) {
    line.Update(done, count, bytesBefore + progress.entryBytesDone, totalBytes, progress.entryName);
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
  const bool encrypted = std::any_of(entries.begin(), entries.end(),
                                     [](const Entry& entry) { return entry.encrypted; });
  if (!GivePassword("test", password, encrypted, reader)) return kExitUsage;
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
      std::printf("No entry is damaged in %s (%s), but its entry count is wrong.\n",
                  Escaped(operands.front()).c_str(), Counted(count, "entry", "entries").c_str());
    } else if (failed == 0) {
      std::printf("No errors detected in %s (%s).\n", Escaped(operands.front()).c_str(),
                  Counted(count, "entry", "entries").c_str());
    } else {
      std::printf("%llu of %s failed in %s.\n", static_cast<unsigned long long>(failed),
                  Counted(count, "entry", "entries").c_str(), Escaped(operands.front()).c_str());
    }
  }
  return failed > 0 || countWrong ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
