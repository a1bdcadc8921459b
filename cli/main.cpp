// quorvex: runs the archive commands from a terminal.
//
//   quorvex zip     build simple1.zip from simple.jpg and simple.txt in the current directory
//   quorvex unzip   extract every entry of simple1.zip below the current directory
//   quorvex create | extract | list | test ...   the archive commands (cli/commands.h)
//
// Exit status: 0 when every archive operation of the command succeeded, 1 otherwise (one line on
// standard error per failed operation), 2 for a usage error.
#include <cstdio>
#include <span>
#include <string_view>

#include "cli/commands.h"
#include "harness/archive_api.h"
#include "harness/commands.h"
#include "quorvex/version.h"

namespace {

// Routes the command line along one of two paths. When the first word names an archive command,
// the words after it go to that command's function, whose return value becomes the exit status
// unchanged. Otherwise the words are parsed here for zip or unzip, and the chosen handler runs
// with a result observer installed. The handler's outcome reaches main only through that observer,
// which prints the lines and clears the flag that decides the exit status.
constexpr std::string_view kUsage =
    "Usage: quorvex [OPTION]... COMMAND\n"
    "Build or extract simple1.zip in the current directory.\n"
    "\n"
    "Commands:\n"
    "  zip      create simple1.zip from simple.jpg (as znsimple.jpg) and simple.txt\n"
    "           (as znsimple.txt)\n"
    "  unzip    extract every entry of simple1.zip below the current directory\n"
    "\n"
    "Archive commands (each has its own --help):\n"
    "  create ARCHIVE PATH...           create an archive from files and folders\n"
    "  extract ARCHIVE [NAME|GLOB]...   extract entries below a folder (-d DIR)\n"
    "  list ARCHIVE                     list the entries\n"
    "  test ARCHIVE                     check every entry's CRC-32\n"
    "  cat ARCHIVE [NAME|GLOB]...       write entries' content to standard output\n"
    "  add ARCHIVE PATH...              add or replace entries (-u newer only, -f existing only)\n"
    "  delete ARCHIVE NAME|GLOB...      remove entries\n"
    "  rename ARCHIVE OLD NEW           rename an entry (or a folder's entries)\n"
    "  comment ARCHIVE [TEXT]           set the archive's (or --entry NAME's) comment\n"
    "  merge OUT IN...                  copy the entries of archives into OUT\n"
    "\n"
    "Options:\n"
    "  -v, --verbose  print every archive operation and its result\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 if every archive operation succeeded, 1 if one failed, 2 on a usage error.\n";

// Returns the usage-error status so that a caller can report and leave in one statement. The
// length is passed with %.*s because a string_view need not end in a null character. A temporary
// string as argument is fine: it lives until the call has returned.
int UsageError(std::string_view problem) {
  std::fprintf(stderr, "quorvex: %.*s\nTry 'quorvex --help' for more information.\n",
               static_cast<int>(problem.size()), problem.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    // argc is at least 2 here, so the subtraction cannot wrap; "quorvex list" alone gives an empty
    // span, and "quorvex list -v a.zip" gives the two words after "list".
    const auto rest = std::span<char* const>(argv + 2, static_cast<size_t>(argc - 2));
    // Only the first word is compared, so an option in front hides an archive command: "quorvex -v
    // list" reaches the loop below and ends as unknown command 'list'.
    if (first == "create") return quorvex::cli::RunCreate(rest);
    if (first == "extract") return quorvex::cli::RunExtract(rest);
    if (first == "list") return quorvex::cli::RunList(rest);
    if (first == "test") return quorvex::cli::RunTest(rest);
    if (first == "cat") return quorvex::cli::RunCat(rest);
    if (first == "add") return quorvex::cli::RunAdd(rest);
    if (first == "delete") return quorvex::cli::RunDelete(rest);
    if (first == "rename") return quorvex::cli::RunRename(rest);
    if (first == "comment") return quorvex::cli::RunComment(rest);
    if (first == "merge") return quorvex::cli::RunMerge(rest);
  }
  bool verbose = false;
  std::string_view command;
  // Words are taken left to right and the first one that settles the outcome wins: "zip --help"
  // prints the help, while "--bogus --help" is a usage error. Nothing runs until all words are
  // read, so -v also works after the command.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (word == "--version") {
      std::puts("quorvex (Quorvex) " QUORVEX_VERSION_STRING);
      return 0;
    }
    if (word == "-v" || word == "--verbose") {
      // A second zip or unzip fails the empty check and falls through to "unexpected argument".
      verbose = true;
    } else if ((word == "zip" || word == "unzip") && command.empty()) {
      command = word;
    } else if (word.starts_with('-')) {
      return UsageError("unrecognized option '" + std::string(word) + "'");
    } else {
      return UsageError(command.empty() ? "unknown command '" + std::string(word) + "'"
                                        : "unexpected argument '" + std::string(word) + "'");
    }
  }
  if (command.empty()) return UsageError("missing command (zip or unzip)");

  bool allSucceeded = true;
  // Must be installed before the handler runs, or its results would go unseen and the exit status
  // would stay 0.
  quorvex::SetResultObserver(
      [&](const quorvex::RecordedResult& recorded) {
        const std::string_view name = quorvex::ResultName(recorded.result);
        std::string line =
            std::string(recorded.operation) + "(" + recorded.arguments + "): " + std::string(name);
        if (recorded.result != quorvex::RESULT_OK && !recorded.reason.empty()) {
          line += " (" + recorded.reason + ")";
        }
        if (verbose) std::printf("%s\n", line.c_str());
        // With -v a failed operation appears on both standard output and standard error.
        if (recorded.result != quorvex::RESULT_OK) {
          allSucceeded = false;
          std::fprintf(stderr, "quorvex: %s\n", line.c_str());
        }
      },
      verbose);
  if (command == "zip") {
    quorvex::OnBtnZipClicked();
  } else {
    quorvex::OnBtnUnzipClicked();
  }
  // The observer holds references to main's locals, so it is replaced by an empty one before they
  // go out of scope.
  quorvex::SetResultObserver({});
  std::fflush(stdout);
  return allSucceeded ? 0 : 1;
}
