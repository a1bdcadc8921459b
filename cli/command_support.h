// What the archive commands (create, extract, list, test) share: exit statuses, argument
// scanning, escaped names, messages and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/status.h"

namespace quorvex::cli {

// Exit statuses of the archive commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitArchiveUnreadable = 3;

enum class Verbosity { kQuiet, kNormal, kVerbose };

// The words after the command name, scanned left to right. Options may come before, between and
// after operands; "--" ends the options.
class Arguments {
 public:
  explicit Arguments(std::span<char* const> words) : words_(words.begin(), words.end()) {}

  bool Done() const { return next_ >= words_.size(); }
  // The next word; an option when it starts with '-' (but is not "-" alone) and "--" came before.
  std::string_view Next() { return words_[next_++]; }
  bool IsOption(std::string_view word) const {
    return !optionsEnded_ && word.size() > 1 && word[0] == '-';
  }
  void EndOptions() { optionsEnded_ = true; }
  // The value of an option that takes one: "--level=3", "-l3" or the next word.
  std::optional<std::string_view> Value(std::string_view word, std::string_view shortName,
                                        std::string_view longName);

 private:
  std::vector<std::string_view> words_;
  size_t next_ = 0;
  bool optionsEnded_ = false;
};

// What a command made of one of its option words.
struct OptionAnswer {
  bool known = true;        // false: none of the command's options
  std::optional<int> exit;  // set: the command ends with this status (a usage error's)
};
// Takes an option word that none of the shared options are; may read its value from `arguments`.
using OwnOptions = std::function<OptionAnswer(std::string_view word, Arguments& arguments)>;

// The words every archive command reads alike.
struct CommandWords {
  std::vector<std::string> operands;
  Verbosity verbosity = Verbosity::kNormal;
};

// Reads the words after the command name: operands in order; "--" ends the options; -h/--help
// prints `usage` and ends the command with kExitOk; -q/--quiet and -v/--verbose set the
// verbosity; every other option goes to `own` (none: the command has no options of its own), and
// one that `own` does not know is a usage error. Returns the status when the command ends here,
// else none.
std::optional<int> ReadCommandWords(std::span<char* const> words, std::string_view command,
                                    std::string_view usage, CommandWords& read,
                                    const OwnOptions& own = {});

// True when `word` names the option in one of its spellings that carries a value.
bool MatchesValueOption(std::string_view word, std::string_view shortName,
                        std::string_view longName);

// The number of jobs an option word asks for: "-j N", "-jN", "--jobs N", "--jobs=N", N from 0 (one
// per core, as the library takes it) to kMostJobs. A value that is missing or no such number is a
// usage error whose message names the option and what it got, since "-j" alone means something
// else to other archivers. Call only for a word MatchesValueOption(word, "-j", "--jobs").
inline constexpr long kMostJobs = 1024;
OptionAnswer ReadJobs(std::string_view command, std::string_view word, Arguments& arguments,
                      unsigned& jobs);

// Prints "quorvex COMMAND: problem" and the hint, returns kExitUsage.
int UsageError(std::string_view command, std::string_view problem);

// The length in bytes of the control character at `at` in UTF-8 `text`: 1 for C0 and DEL, 2 for
// C1 (U+0080..U+009F), 0 for any other character.
size_t ControlLength(std::string_view text, size_t at);

// A name safe to print: control characters (C0, DEL, C1) as \xNN, a backslash doubled.
std::string Escaped(std::string_view name);

// "quorvex: NAME: RESULT_X: reason" on standard error.
void ReportFailure(std::string_view name, const Status& status);

// A count with its noun: "1 entry", "0 entries", "12 entries" (`one` and `many` the two forms).
std::string Counted(uint64_t count, std::string_view one, std::string_view many);

// An integer option's value in [low, high], or none.
std::optional<long> ParseNumber(std::string_view text, long low, long high);

// The number of cores this process may use (at least 1).
unsigned CoreCount();

// `text` cut to at most `columns` characters (code points, each taken as one column): when it is
// longer, its middle gives way to "..." so that both its start and its end stay readable.
std::string ShortenInTheMiddle(std::string_view text, size_t columns);

// One updating line on standard error: entries and bytes done of total, throughput, time left,
// and the entry at work. Shown only when standard error is a terminal, the command is not quiet
// and the work has lasted about a second. It is drawn in place (carriage return, then erased to
// the end of the line) and kept narrower than the terminal (its width asked each time, COLUMNS
// where the terminal does not say, else 80), so it never wraps; the entry's name is shortened in
// the middle to fit. Finish erases it.
class ProgressLine {
 public:
  ProgressLine(std::string_view verb, Verbosity verbosity);
  ~ProgressLine();
  void Update(uint64_t entriesDone, uint64_t entriesTotal, uint64_t bytesDone, uint64_t bytesTotal,
              std::string_view entryName = {});
  void Finish();
  // Whether the line may be drawn at all (a terminal, not quiet).
  bool Enabled() const { return enabled_; }

 private:
  std::string verb_;
  bool enabled_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::chrono::steady_clock::duration firstDrawAfter_ = std::chrono::seconds(1);
};

}  // namespace quorvex::cli
