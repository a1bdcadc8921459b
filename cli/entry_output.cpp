/*
 * Copies the content of chosen archive entries to standard output and turns the outcome into an
 * exit status. RunCat reads the command line and hands over to WriteEntriesToStandardOutput, which
 * either passes a piped archive on to CatStream or opens a Reader and goes over the entries twice:
 * once to learn whether a password is needed, once to copy. Both passes choose entries with
 * Selected and end where the unreadable tail begins. A failed entry is counted and reported
 * without ending the run, unless standard output itself fails.
 */
#include "cli/entry_output.h"

#include <cstdio>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/archive_streams.h"
#include "cli/commands.h"
#include "cli/entry_failures.h"
#include "cli/name_encoding_option.h"
#include "quorvex/entry_reader.h"
#include "quorvex/tree_walk.h"

namespace quorvex::cli {
namespace {

constexpr std::string_view kCatUsage =
    "Usage: quorvex cat [OPTION]... ARCHIVE [NAME|GLOB]...\n"
    "Write the content of the named entries of ARCHIVE (all files when none is named) to standard\n"
    "output, one after the other, in archive order; the same as 'quorvex extract -p'.\n"
    "\n"
    "Options:\n"
    "%PASSWORD%"
    "  -q, --quiet    print nothing but errors\n" QUORVEX_NAME_ENCODING_HELP
    "  -h, --help     display this help and exit\n"
    "\n"
    "Exit status: 0 all good, 1 some entries failed or none matched, 2 usage error, 3 the archive\n"
    "cannot be read.\n";

// Pieces are large so that a pipe takes few writes; the entry's own stream works in its chunks.
constexpr size_t kOutputPiece = size_t{1} << 20;

// Copies one entry to standard output. False, with the reason in `status`, when it fails.
bool CopyEntry(Reader& reader, const Entry& entry, std::vector<std::byte>& buffer, Status& status) {
  EntryReader content;
  if (status = reader.OpenEntry(entry.index, content); !status) return false;
  for (;;) {
    size_t got = 0;
    // Checked before the size, so that a failure is not taken for the end of the entry, which is a
    // successful read of 0 bytes.
    if (status = content.Read(buffer, got); !status) return false;
    if (got == 0) return true;
    if (std::fwrite(buffer.data(), 1, got, stdout) != got) {
      status = Status(Result::kWriteFailed, "standard output cannot be written");
      return false;
    }
  }
}

}  // namespace

bool Selected(const std::vector<std::string>& patterns, const Entry& entry,
              std::vector<bool>* matched) {
  if (patterns.empty()) return true;
  bool selected = false;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string& pattern = patterns[i];
    if (pattern == entry.name || MatchesGlob(pattern, entry.name) ||
        MatchesGlob(pattern, entry.cleanedName)) {
      // Without flags to fill, the first hit settles it. With them the loop goes on, as one entry
      // can satisfy several patterns: a.txt marks both "a.txt" and "*.txt".
      if (matched == nullptr) return true;
      (*matched)[i] = true;
      selected = true;
    }
  }
  return selected;
}

int WriteEntriesToStandardOutput(const std::string& archive,
                                 const std::vector<std::string>& patterns, Verbosity verbosity,
                                 const Options& options, const PasswordSource& password) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the content as it is, no line ends changed
#endif
  // A pipe is walked as it arrives, as extract - walks it, and nothing of it is kept. Encrypted
  // entries cannot be read on a walk: with a password chosen for them the stream is kept whole
  // first and read as an archive file.
  if (ReadsStreamFromStandardInput(archive) && !password.Chosen()) {
    return CatStream(patterns, options);
  }
  Reader reader;
  if (const Status opened = OpenArchiveOperand(reader, archive, options); !opened) {
    ReportFailure(archive, opened);
    return kExitArchiveUnreadable;
  }
  if (verbosity != Verbosity::kQuiet) ReportEntryCount(archive, reader);
  const UnreadableTail tail = FindUnreadableTail(reader);
  bool encrypted = false;
  // One selected encrypted entry is enough to need a password. Entries that cannot be described
  // are passed over here and reported by the copying loop.
  for (uint64_t i = 0; i < tail.from && !encrypted; ++i) {
    Entry entry;
    encrypted = reader.GetEntry(i, entry) && entry.encrypted && Selected(patterns, entry);
  }
  if (!GivePassword("cat", password, encrypted, reader)) return kExitUsage;
  std::vector<std::byte> buffer(kOutputPiece);
  // The tail's entries count as failed from the start, since the loop stops before them: with 10
  // entries and a tail from 7, it begins at 3 and visits 0 to 6.
  uint64_t failed = tail.count;
  uint64_t matched = 0;
  for (uint64_t i = 0; i < tail.from; ++i) {
    Entry entry;
    Status status = reader.GetEntry(i, entry);
    // An entry that could not be described has no name to test, so its failure is reported
    // whatever the patterns. Folders are left before `matched` grows, so a pattern that selects
    // only folders counts as matching nothing.
    if (status && (!Selected(patterns, entry) || entry.isDirectory)) continue;
    if (status) {
      ++matched;
      CopyEntry(reader, entry, buffer, status);
    }
    if (!status) {
      ++failed;
      ReportFailure(entry.name.empty() ? archive : entry.name, status);
      if (status.result() == Result::kWriteFailed) break;  // no reader is left
    }
  }
  if (tail.count != 0) ReportFailure(archive, tail.failure);
  // Bytes may still sit in the stdio buffer, so a write error can first show here.
  if (std::fflush(stdout) != 0) {
    ReportFailure(archive, Status(Result::kWriteFailed, "standard output cannot be written"));
    ++failed;
  }
  if (!patterns.empty() && matched == 0 && failed == 0) {
    std::fprintf(stderr, "quorvex: no entry matches\n");
    return kExitSomeFailed;
  }
  return failed > 0 ? kExitSomeFailed : kExitOk;
}

int RunCat(std::span<char* const> words) {
  CommandWords read;
  Options options;
  PasswordSource password;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (auto taken = TakeNameEncoding("cat", word, arguments, options.nameEncoding)) {
      return *taken;
    }
    return ReadPasswordOption("cat", word, arguments, password);
  };
  if (const std::optional<int> exit =
          ReadCommandWords(words, "cat", WithPasswordHelp(kCatUsage), read, own)) {
    return *exit;
  }
  if (read.operands.empty()) return UsageError("cat", "missing archive name");
  // A lone archive name leaves this empty, which Selected takes as every entry.
  const std::vector<std::string> patterns(read.operands.begin() + 1, read.operands.end());
  return WriteEntriesToStandardOutput(read.operands.front(), patterns, read.verbosity, options,
                                      password);
}

}  // namespace quorvex::cli
