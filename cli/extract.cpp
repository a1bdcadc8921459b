// quorvex extract ARCHIVE [NAME|GLOB...] [-d DIR]: entries below a folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/entry_failures.h"
#include "cli/entry_output.h"
#include "cli/entry_runs.h"
#include "cli/in_order_reports.h"
#include "cli/name_encoding_option.h"
#include "cli/passwords.h"
#include "cli/path_groups.h"
#include "quorvex/interrupts.h"
#include "quorvex/reader.h"
#include "quorvex/tree_walk.h"
#include "zipformat/extraction_batches.h"

namespace quorvex::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtractUsage =
    "Usage: quorvex extract [OPTION]... ARCHIVE [NAME|GLOB]...\n"
    "Extract the entries of ARCHIVE (all, or those whose names match) below a folder. Names are\n"
    "cleaned as 'quorvex unzip' cleans them: nothing lands outside the folder. A control\n"
    "character in a name becomes '_' in the path written.\n"
    "\n"
    "Options:\n"
    "  -d, --directory DIR  extract below DIR (default: the current folder)\n"
    "  -p, --stdout         write the entries' content to standard output instead (as 'cat')\n"
    "  -o, --overwrite      replace existing files (the default)\n"
    "  -n, --skip-existing  leave existing files as they are (counted as skipped)\n"
    "      --keep-newer     leave existing files that are as new as the entry or newer\n"
    "      --same-permissions  set permission bits as recorded, not less the umask; as root,\n"
    "                       setuid, setgid and sticky too\n"
    "      --same-owner     as root, give files the owner and group the archive records\n"
    "      --allow-unsafe-links  make symbolic links whose targets are absolute or lead out\n"
    "                       of the folder (without it, such an entry fails and is not made)\n"
    "  -j, --jobs N         extract up to N entries at once, and a large entry made by quorvex\n"
    "                       on up to N threads (default: the number of cores)\n"
    "%PASSWORD%"
    "  -q, --quiet          print nothing but errors\n"
    "  -v, --verbose        print one line per entry\n" QUORVEX_NAME_ENCODING_HELP
    "  -h, --help           display this help and exit\n"
    "\n"
    "Symbolic links come back as links (on POSIX), and permission bits, owners (as root, with\n"
    "--same-owner) and times as recorded; directories get theirs once their contents are in.\n"
    "An encrypted entry is read with the password the options give, or the one asked on the\n"
    "terminal; a wrong one fails that entry (\"wrong password\").\n"
    "\n"
    "Exit status: 0 all good, 1 some entries failed or a NAME matched nothing, 2 usage error,\n"
    "3 the archive cannot be read.\n";

struct ExtractOptions {
  std::string archive;
  std::vector<std::string> patterns;
  std::string directory = ".";
  Overwrite existing = Overwrite::kReplace;
  bool samePermissions = false;
  bool sameOwner = false;
  bool allowUnsafeLinks = false;
  Verbosity verbosity = Verbosity::kNormal;
  unsigned jobs = 0;
  bool toStandardOutput = false;
  PasswordSource password;
  std::string nameEncoding;
};

std::optional<int> Parse(std::span<char* const> words, ExtractOptions& options) {
  CommandWords read;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (word == "-p" || word == "--stdout") {
      options.toStandardOutput = true;
    } else if (word == "--overwrite" || word == "-o") {
      options.existing = Overwrite::kReplace;
    } else if (word == "--skip-existing" || word == "-n") {
      options.existing = Overwrite::kSkip;
    } else if (word == "--same-permissions") {
      options.samePermissions = true;
    } else if (word == "--same-owner") {
      options.sameOwner = true;
    } else if (word == "--allow-unsafe-links") {
      options.allowUnsafeLinks = true;
    } else if (word == "--keep-newer") {
      options.existing = Overwrite::kKeepNewer;
    } else if (MatchesValueOption(word, "-d", "--directory")) {
      const auto value = arguments.Value(word, "-d", "--directory");
      if (!value || value->empty()) return {true, UsageError("extract", "-d needs a folder")};
      options.directory = std::string(*value);
    } else if (auto taken = TakeNameEncoding("extract", word, arguments, options.nameEncoding)) {
      return *taken;
    } else if (MatchesValueOption(word, "-j", "--jobs")) {
      return ReadJobs("extract", word, arguments, options.jobs);
    } else {
      return ReadPasswordOption("extract", word, arguments, options.password);
    }
    return {};
  };
  if (const std::optional<int> exit =
          ReadCommandWords(words, "extract", WithPasswordHelp(kExtractUsage), read, own)) {
    return exit;
  }
  const std::vector<std::string>& operands = read.operands;
  options.verbosity = read.verbosity;
  if (operands.empty()) return UsageError("extract", "missing archive name");
  options.archive = operands.front();
  options.patterns.assign(operands.begin() + 1, operands.end());
  if (options.jobs == 0) options.jobs = CoreCount();
  return std::nullopt;
}

}  // namespace

// Where an entry lands below the folder, spelled as the file system resolves it: '/' and '\\'
// both separate components (as in every other reader of these names), empty and "." components
// name nothing, and a control character (C0, DEL, C1) becomes '_'. Such characters are legal in
// POSIX names, but a terminal acts on them wherever the name is printed, and Windows refuses most
// of them; '_' is one printable byte that every file system takes, means nothing to a shell and
// cannot form a separator or a ".." component. The name stays as stored in messages and in
// `list --json`. Only text is looked at: no call to the file system.
std::string LandingPath(std::string_view cleanedName) {
  std::string path;
  path.reserve(cleanedName.size());
  size_t start = 0;
  while (start <= cleanedName.size()) {
    size_t end = start;
    while (end < cleanedName.size() && cleanedName[end] != '/' && cleanedName[end] != '\\')
      ++end;
    const std::string_view component = cleanedName.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!path.empty()) path += '/';
      for (size_t i = 0; i < component.size();) {
        const size_t control = ControlLength(component, i);
        path += control == 0 ? component[i] : '_';
        i += control == 0 ? 1 : control;
      }
    }
    start = end + 1;
  }
  // Nothing left ("./", "/"): the folder itself.
  return path.empty() ? std::string(".") : path;
}

int RunExtract(std::span<char* const> words) {
  ExtractOptions options;
  if (const std::optional<int> exit = Parse(words, options)) return *exit;
  if (options.toStandardOutput) {
    Options readerOptions;
    readerOptions.nameEncoding = options.nameEncoding;
    return WriteEntriesToStandardOutput(options.archive, options.patterns, options.verbosity,
                                        readerOptions, options.password);
  }
  if (ReadsStreamFromStandardInput(options.archive)) {
    Options streamOptions;
    streamOptions.samePermissions = options.samePermissions;
    streamOptions.sameOwner = options.sameOwner;
    streamOptions.allowUnsafeLinks = options.allowUnsafeLinks;
    return ExtractStream(options.directory, options.patterns, options.existing, options.verbosity,
                         std::move(streamOptions));
  }
  RemoveUnfinishedFilesOnInterrupt();

  std::error_code error;
  fs::create_directories(options.directory, error);
  ProgressLine line("extracting", options.verbosity);
  std::mutex shared;  // the counters, the progress line and the printing
  uint64_t bytesDone = 0;
  uint64_t done = 0;
  uint64_t totalBytes = 0;
  // What is kept of each entry to extract until its job takes it: its index, and its landing
  // path's few bytes in the grouping. Its job describes it again.
  std::vector<uint64_t> planned;
  // By position: the entry's size up to 4 GiB, only to share out the work (no batch holds more
  // than a MiB of data past its first entry).
  std::vector<uint32_t> plannedSizes;
  PathGrouping grouping;
  bool encrypted = false;
  Options readerOptions;
  readerOptions.baseDirectory = fs::absolute(options.directory, error);
  readerOptions.overwrite = options.existing;
  readerOptions.jobs = options.jobs;
  readerOptions.samePermissions = options.samePermissions;
  readerOptions.sameOwner = options.sameOwner;
  readerOptions.allowUnsafeLinks = options.allowUnsafeLinks;
  // The line moves within a large entry too; the reader reports its bytes now and then. Where no
  // line is drawn, nothing is asked of the reader.
  if (line.Enabled()) {
    readerOptions.progress = [&](const Progress& progress) {
      if (progress.entryBytesDone != 0 && progress.entryBytesDone != progress.entryBytesTotal) {
        std::lock_guard lock(shared);
        line.Update(done, planned.size(), bytesDone + progress.entryBytesDone, totalBytes);
      }
      return true;
    };
  }
  readerOptions.nameEncoding = options.nameEncoding;
  Reader reader;
  if (const Status opened = OpenArchiveOperand(reader, options.archive, readerOptions); !opened) {
    ReportFailure(options.archive, opened);
    return kExitArchiveUnreadable;
  }
  // A count that lies is a warning here (every entry is read either way), which -q leaves unsaid.
  if (options.verbosity != Verbosity::kQuiet) ReportEntryCount(options.archive, reader);

  const UnreadableTail tail = FindUnreadableTail(reader);
  uint64_t failed = tail.count;
  std::vector<bool> matched(options.patterns.size(), false);
  for (uint64_t i = 0; i < tail.from; ++i) {
    Entry entry;
    if (const Status described = reader.GetEntry(i, entry); !described) {
      ++failed;
      ReportFailure(options.archive, described);
      continue;
    }
    if (!Selected(options.patterns, entry, &matched)) continue;
    totalBytes += entry.size;
    encrypted = encrypted || entry.encrypted;
    planned.push_back(i);
    plannedSizes.push_back(static_cast<uint32_t>(std::min<uint64_t>(entry.size, UINT32_MAX)));
    grouping.Add(LandingPath(entry.cleanedName), entry.isDirectory);
  }
  if (tail.count != 0) ReportFailure(options.archive, tail.failure);
  // A name that selects nothing is most likely mistyped: said, and the command fails. An entry
  // that could not be described may have been the one meant, so none is claimed missing then.
  bool unmatched = false;
  for (size_t i = 0; i < options.patterns.size(); ++i) {
    if (matched[i] || failed != 0) continue;
    std::fprintf(stderr, "quorvex extract: %s: no such entry\n",
                 Escaped(options.patterns[i]).c_str());
    unmatched = true;
  }
  if (!options.patterns.empty() && planned.empty()) return kExitSomeFailed;

  if (!GivePassword("extract", options.password, encrypted, reader)) return kExitUsage;

  uint64_t extractFailed = 0;
  // What each entry has to say, printed in archive order whichever job finishes it first.
  InOrderReports reports(planned.size(), [&](const EntryReport& report) {
    if (report.line.empty() && report.failure.ok()) return;
    line.Finish();
    if (!report.line.empty()) std::printf("%s\n", report.line.c_str());
    if (!report.failure.ok()) ReportFailure(report.name, report.failure);
  });
  uint64_t skipped = 0;
  const auto extractOne = [&](Reader& mine, size_t position) {
    const uint64_t index = planned[position];
    // Described as before; the extraction then takes the description from the reader's cache.
    Entry entry;
    const Status described = mine.GetEntry(index, entry);
    if (described) {
      std::lock_guard lock(shared);
      line.Update(done, planned.size(), bytesDone, totalBytes, entry.name);
    }
    const std::string path = LandingPath(entry.cleanedName);
    bool keep = false;
    const Status extracted =
        described ? mine.Extract(index, fs::path(std::u8string(path.begin(), path.end())), &keep)
                  : described;
    EntryReport report;
    if (options.verbosity == Verbosity::kVerbose) {
      report.line = std::string(keep                ? "  keeping"
                                : entry.isDirectory ? "  creating"
                                                    : " inflating") +
                    ": " + Escaped(entry.cleanedName);
    }
    if (!extracted) {
      report.name = described ? entry.name : options.archive;
      report.failure = extracted;
    }
    std::lock_guard lock(shared);
    if (!extracted) {
      ++failed;
      ++extractFailed;
    } else if (keep) {
      ++skipped;
    }
    reports.Finished(position, std::move(report));
    bytesDone += described ? entry.size : 0;
    ++done;
  };
  PathGroups groups = grouping.Finish();
  // In batches of whole folders (extraction_batches.h): jobs sharing a folder wait on its lock.
  const std::vector<std::pair<size_t, size_t>> batches = BatchesByFolder(
      groups.GroupCount(), options.jobs,
      [&](size_t group) { return groups.folders[groups.Group(group).front()]; },
      [&](size_t group) {
        uint64_t bytes = 0;
        for (const size_t position : groups.Group(group))
          bytes += plannedSizes[position];
        return bytes;
      });
  // What the batches were cut by is needed no more.
  std::vector<uint32_t>().swap(groups.folders);
  std::vector<uint32_t>().swap(plannedSizes);
  size_t nextBatch = 0;
  // Each job has a reader of its own (its own positions in the archive, over the one index of the
  // central directory) and takes the next batch in archive order, so every reader mostly walks
  // forward.
  const auto work = [&](Reader& mine) {
    for (;;) {
      std::pair<size_t, size_t> batch;
      {
        std::lock_guard lock(shared);
        if (nextBatch >= batches.size()) return;
        batch = batches[nextBatch++];
      }
      for (size_t group = batch.first; group < batch.second; ++group)
        for (const size_t position : groups.Group(group))
          extractOne(mine, position);
    }
  };
  OnReaderJobs(
      reader,
      static_cast<unsigned>(std::min<size_t>(options.jobs, std::max<size_t>(batches.size(), 1))),
      work);
  // Folders get their permissions and times once every file is in them.
  if (const Status finished = reader.FinishDirectories(); !finished) {
    ++failed;
    line.Finish();
    ReportFailure(options.archive, finished);
  }
  line.Finish();
  if (options.verbosity != Verbosity::kQuiet) {
    // Only entries written count as extracted; those left as they were are counted apart.
    const uint64_t written = planned.size() - extractFailed - skipped;
    std::printf("extracted %llu of %s from %s", static_cast<unsigned long long>(written),
                Counted(planned.size(), "entry", "entries").c_str(),
                Escaped(options.archive).c_str());
    if (skipped != 0) {
      std::printf(", %llu skipped (already there)", static_cast<unsigned long long>(skipped));
    }
    std::printf("\n");
  }
  return failed > 0 || unmatched ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
