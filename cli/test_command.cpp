// quorvex test ARCHIVE: reads every entry through and checks its CRC-32, writing nothing.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/entry_failures.h"
#include "cli/entry_runs.h"
#include "cli/in_order_reports.h"
#include "cli/name_encoding_option.h"
#include "cli/passwords.h"
#include "quorvex/reader.h"

namespace quorvex::cli {
namespace {

// The width the -v lines give a name, so that the words after it line up.
constexpr size_t kNameColumn = 40;

constexpr std::string_view kTestUsage =
    "Usage: quorvex test [OPTION]... ARCHIVE\n"
    "Check every entry of ARCHIVE: read it through and compare its CRC-32, writing nothing.\n"
    "\n"
    "Options:\n"
    "%PASSWORD%"
    "  -q, --quiet    print nothing but errors\n"
    "  -v, --verbose  print one line per entry\n" QUORVEX_NAME_ENCODING_HELP
    "  -j, --jobs N   test up to N entries at once (0, the default: one per core)\n"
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
  unsigned jobs = 0;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (MatchesValueOption(word, "-j", "--jobs")) return ReadJobs("test", word, arguments, jobs);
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
  if (jobs == 0) jobs = CoreCount();

  ProgressLine line("testing", verbosity);
  std::mutex shared;  // the counters, the progress line, the reports and the printing
  uint64_t done = 0, bytesDone = 0, totalBytes = 0, count = 0;
  // The line moves within a large entry too; where no line is drawn, nothing is asked of the
  // reader.
  if (line.Enabled()) {
    options.progress = [&](const Progress& progress) {
      if (progress.entryBytesDone != 0 && progress.entryBytesDone != progress.entryBytesTotal) {
        const std::lock_guard lock(shared);
        line.Update(done, count, bytesDone + progress.entryBytesDone, totalBytes,
                    progress.entryName);
      }
      return true;
    };
  }
  options.jobs = jobs;
  Reader reader;
  if (const Status opened = reader.Open(ArchivePath(operands.front()), options); !opened) {
    ReportFailure(operands.front(), opened);
    return kExitArchiveUnreadable;
  }
  count = reader.EntryCount();
  // A count that disagrees with the directory is a fault of the archive, which test is for.
  const bool countWrong = ReportEntryCount(operands.front(), reader);
  const UnreadableTail tail = FindUnreadableTail(reader);
  // The line shows a share of the bytes, which takes all their sizes first.
  if (line.Enabled()) {
    ForEachEntryRun(reader, jobs, tail.from, [&](Reader& mine, uint64_t from, uint64_t to) {
      Entry entry;
      uint64_t bytes = 0;
      for (uint64_t i = from; i < to; ++i)
        if (mine.GetEntry(i, entry)) bytes += entry.size;
      const std::lock_guard lock(shared);
      totalBytes += bytes;
    });
  }
  // A password the options name is taken at once; one to ask for, only once an entry needs it:
  // the encrypted entries wait until every other one is tested, then the question is asked.
  const bool askLater = !password.Chosen();
  if (!askLater && !GivePassword("test", password, true, reader)) return kExitUsage;

  uint64_t failed = tail.count;
  // What each entry has to say, printed in archive order whichever job finishes it first.
  InOrderReports reports(tail.from, [&](const EntryReport& report) {
    line.Finish();
    if (!report.line.empty()) std::printf("%s\n", report.line.c_str());
    if (!report.failure.ok()) ReportFailure(report.name, report.failure);
  });
  std::vector<uint64_t> waiting;  // encrypted entries, until the password is known
  // A run's reports and counts are handed over at its end, under one lock: taking the lock per
  // entry would make the jobs wait on one another more than they work on entries this small.
  const auto testEntries = [&](Reader& mine, uint64_t from, uint64_t to, const uint64_t* indices) {
    Entry entry;
    std::vector<std::pair<uint64_t, EntryReport>> finished;
    std::vector<uint64_t> encrypted;
    finished.reserve(to - from);
    uint64_t runFailed = 0, runBytes = 0;
    for (uint64_t k = from; k < to; ++k) {
      const uint64_t i = indices != nullptr ? indices[k] : k;
      EntryReport report;
      Status status = mine.GetEntry(i, entry);
      report.name = status ? entry.name : operands.front();
      if (status && entry.encrypted && askLater && indices == nullptr) {
        encrypted.push_back(i);
        continue;
      }
      // The reading starts from the description just made, which the reader keeps.
      if (status) status = mine.Test(i);
      if (!status) {
        ++runFailed;
        report.failure = std::move(status);
      } else {
        runBytes += entry.size;
        if (verbosity == Verbosity::kVerbose) {
          std::string shown = Escaped(entry.name);
          shown.resize(std::max(shown.size(), kNameColumn), ' ');
          report.line = "    testing: " + shown + " OK";
        }
      }
      finished.emplace_back(i, std::move(report));
    }
    const std::lock_guard lock(shared);
    waiting.insert(waiting.end(), encrypted.begin(), encrypted.end());
    for (auto& [i, report] : finished)
      reports.Finished(i, std::move(report));
    failed += runFailed;
    bytesDone += runBytes;
    done += finished.size();
    if (line.Enabled() && !finished.empty()) {
      line.Update(done, count, bytesDone, totalBytes, finished.back().second.name);
    }
  };
  ForEachEntryRun(reader, jobs, tail.from, [&](Reader& mine, uint64_t from, uint64_t to) {
    testEntries(mine, from, to, nullptr);
  });
  if (!waiting.empty()) {
    if (!GivePassword("test", password, true, reader)) return kExitUsage;
    std::sort(waiting.begin(), waiting.end());
    ForEachEntryRun(reader, jobs, waiting.size(), [&](Reader& mine, uint64_t from, uint64_t to) {
      testEntries(mine, from, to, waiting.data());
    });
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
