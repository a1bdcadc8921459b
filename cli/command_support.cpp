/*
 * Scans a command's words into operands and options, and formats what goes to the terminal: usage
 * errors, failure reports and an updating progress line. The word loop settles the shared options
 * itself and hands every other option to the command's callback along with the scanner, so the
 * callback can take a value from the words that follow. Text from option values is checked by one
 * strict number parser, which the environment settings also pass through. Names pass through
 * escaping before they are printed, and the progress line escapes a name before measuring it, so
 * the widths it works with are those of the text drawn.
 */
#include "cli/command_support.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quorvex::cli {

std::optional<std::string_view> Arguments::Value(std::string_view word, std::string_view shortName,
                                                 std::string_view longName) {
  // The '=' must follow the long name directly, so "--jobsx" is no match. "--jobs=" gives an empty
  // value rather than none, which ParseNumber then refuses.
  if (!longName.empty() && word.starts_with(longName) && word.size() > longName.size() &&
      word[longName.size()] == '=') {
    return word.substr(longName.size() + 1);
  }
  if (!shortName.empty() && word.starts_with(shortName) && word.size() > shortName.size()) {
    return word.substr(shortName.size());
  }
  // Next does not check its bounds, so the end is tested first. The word taken may itself look
  // like an option: "-j -q" makes "-q" the value.
  if (Done()) return std::nullopt;
  return Next();
}

std::optional<int> ReadCommandWords(std::span<char* const> words, std::string_view command,
                                    std::string_view usage, CommandWords& read,
                                    const OwnOptions& own) {
  Arguments arguments(words);
  while (!arguments.Done()) {
    const std::string_view word = arguments.Next();
    // After EndOptions this holds for every word, so a second "--" becomes an operand, as does "-"
    // alone at any place.
    if (!arguments.IsOption(word)) {
      read.operands.emplace_back(word);
    } else if (word == "--") {
      arguments.EndOptions();
    } else if (word == "-h" || word == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return kExitOk;
    } else if (word == "-q" || word == "--quiet") {
      read.verbosity = Verbosity::kQuiet;
    } else if (word == "-v" || word == "--verbose") {
      read.verbosity = Verbosity::kVerbose;
    } else {
      // Calling an empty std::function throws, so a command without options of its own gets the
      // "not known" answer here.
      const OptionAnswer answer = own ? own(word, arguments) : OptionAnswer{false, std::nullopt};
      if (!answer.known) {
        return UsageError(command, "unrecognized option '" + std::string(word) + "'");
      }
      if (answer.exit) return answer.exit;
    }
  }
  return std::nullopt;
}

bool MatchesValueOption(std::string_view word, std::string_view shortName,
                        std::string_view longName) {
  if (word == shortName || word == longName) return true;
  // "-j8" and "--jobs=8" match and "--jobsx" does not. "-jobs" matches as the short form with the
  // value "obs", which ReadJobs then reports as no number.
  if (word.starts_with(longName) && word.size() > longName.size() && word[longName.size()] == '=') {
    return true;
  }
  return !shortName.empty() && word.starts_with(shortName) && word.size() > shortName.size() &&
         !word.starts_with("--");
}

OptionAnswer ReadJobs(std::string_view command, std::string_view word, Arguments& arguments,
                      unsigned& jobs) {
  const std::string option(word.starts_with("--") ? "--jobs" : "-j");
  const std::optional<std::string_view> value = arguments.Value(word, "-j", "--jobs");
  if (!value) {
    return {true, UsageError(command, option + " needs a number of jobs (0: one per core)")};
  }
  const std::optional<long> number = ParseNumber(*value, 0, kMostJobs);
  if (!number) {
    return {true, UsageError(command, option + " takes a number of jobs from 0 (one per core) to " +
                                          std::to_string(kMostJobs) + ", not '" +
                                          std::string(*value) + "'")};
  }
  jobs = static_cast<unsigned>(*number);
  // The default answer is known with no exit status, so the scan goes on. `jobs` is written only
  // on this path; after an error it keeps its old value.
  return {};
}

int UsageError(std::string_view command, std::string_view problem) {
  std::fprintf(stderr, "quorvex %.*s: %.*s\nTry 'quorvex %.*s --help' for more information.\n",
               static_cast<int>(command.size()), command.data(), static_cast<int>(problem.size()),
               problem.data(), static_cast<int>(command.size()), command.data());
  return kExitUsage;
}

size_t ControlLength(std::string_view text, size_t at) {
  // Unsigned, since where char is signed the bytes of a multi-byte character would be negative and
  // pass for controls below 0x20. `at` must lie inside `text`.
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  // C1 controls are U+0080..U+009F, in UTF-8 the two bytes C2 80..C2 9F.
  const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                  static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                  static_cast<unsigned char>(text[at + 1]) <= 0x9F;
  return c1 ? 2 : 0;
}

// A newline becomes \x0a, and U+0085 (bytes C2 85) becomes \x85. Doubling the backslash keeps a
// name that literally contains "\x0a" distinct from one with a newline.
std::string Escaped(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (const size_t control = ControlLength(name, i); control != 0) {
      i += control - 1;  // a C1 character's code point is its second byte
      const auto value = static_cast<unsigned char>(name[i]);
      out += "\\x";
      out += kDigits[value >> 4];
      out += kDigits[value & 0xF];
    } else if (byte == '\\') {
      out += "\\\\";
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

void ReportFailure(std::string_view name, const Status& status) {
  const std::string shown = Escaped(name);
  const std::string what = Escaped(status.message());
  std::fprintf(stderr, "quorvex: %s: %s: %s\n", shown.c_str(),
               std::string(ResultName(status.result())).c_str(), what.c_str());
}

std::string Counted(uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The whole text must be the number: "8x", " 8", "+8" and an empty text give none, and so does a
// value too large for long, which from_chars reports as an error.
std::optional<long> ParseNumber(std::string_view text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

unsigned CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

namespace {

// 1023 gives "1023 B" and 1536 gives "1.5 KiB". Division stops at TiB, so larger amounts just grow
// in that unit.
std::string Bytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// The progress line is drawn at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// The width of the terminal on standard error, in columns.
size_t TerminalColumns() {
  constexpr size_t kDefaultColumns = 80;
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // The window's edges are both inclusive: columns 0 to 79 make 80.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<size_t>(columns);
  }
#else
  if (struct winsize size{}; ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    // The lower bound of 1 matters: Update subtracts one from the width, and an unsigned 0 would
    // wrap to a huge number.
    if (const std::optional<long> value = ParseNumber(columns, 1, 10'000)) {
      return static_cast<size_t>(*value);
    }
  }
  return kDefaultColumns;
}

// Whether the byte starts a code point (is not a UTF-8 continuation byte).
bool StartsCodePoint(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

size_t CodePoints(std::string_view text) {
  size_t count = 0;
  for (const char byte : text)
    count += StartsCodePoint(byte) ? 1 : 0;
  return count;
}

// The byte offset where the code point numbered `index` starts (text.size() past the end).
size_t OffsetOfCodePoint(std::string_view text, size_t index) {
  for (size_t at = 0, seen = 0; at < text.size(); ++at) {
    if (!StartsCodePoint(text[at])) continue;
    // In "éa" (C3 A9 61) code point 1 starts at offset 2, as the continuation byte A9 is not
    // counted.
    if (seen++ == index) return at;
  }
  return text.size();
}

}  // namespace

std::string ShortenInTheMiddle(std::string_view text, size_t columns) {
  constexpr std::string_view kEllipsis = "...";
  const size_t length = CodePoints(text);
  if (length <= columns) return std::string(text);
  // Also keeps the subtraction below from wrapping. Two columns give "..".
  if (columns <= kEllipsis.size()) return std::string(kEllipsis.substr(0, columns));
  const size_t kept = columns - kEllipsis.size();
  // The start gets the odd character: 20 letters a to t in 10 columns keep 7, 4 in front and 3
  // behind, as "abcd...rst".
  const size_t head = (kept + 1) / 2;
  const size_t tail = kept - head;
  return std::string(text.substr(0, OffsetOfCodePoint(text, head))) + std::string(kEllipsis) +
         std::string(text.substr(OffsetOfCodePoint(text, length - tail)));
}

ProgressLine::ProgressLine(std::string_view verb, Verbosity verbosity)
    : verb_(verb),
#if defined(_WIN32)
      enabled_(verbosity != Verbosity::kQuiet && ::_isatty(2) != 0),
#else
      enabled_(verbosity != Verbosity::kQuiet && ::isatty(STDERR_FILENO) == 1),
#endif
      start_(std::chrono::steady_clock::now()) {
  // Tests set the delay before the first drawing (milliseconds) so that short work shows it.
  if (const char* delay = std::getenv("QUORVEX_PROGRESS_DELAY_MS")) {
    // A value that is no number or out of range leaves the default delay.
    if (const std::optional<long> ms = ParseNumber(delay, 0, 60'000)) {
      firstDrawAfter_ = std::chrono::milliseconds(*ms);
    }
  }
}

ProgressLine::~ProgressLine() {
  Finish();
}

void ProgressLine::Update(uint64_t entriesDone, uint64_t entriesTotal, uint64_t bytesDone,
                          uint64_t bytesTotal, std::string_view entryName) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // `lastDraw_` counts only while a line is shown, so the first drawing waits for the delay alone,
  // and one after Finish comes at once.
  if (now - start_ < firstDrawAfter_ || (shown_ && now - lastDraw_ < kRedrawInterval)) return;
  lastDraw_ = now;
  shown_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
  char left[32] = "--:--";
  // Guards both the division and the unsigned subtraction, which would wrap if more bytes were
  // done than announced; the time left then stays "--:--".
  if (rate > 0 && bytesTotal >= bytesDone) {
    // 150 seconds show as 2:30. Minutes do not roll over into hours, so 3725 seconds show as
    // 62:05.
    const auto remaining = static_cast<long>(static_cast<double>(bytesTotal - bytesDone) / rate);
    std::snprintf(left, sizeof left, "%ld:%02ld", remaining / 60, remaining % 60);
  }
  char counts[96];
  std::snprintf(counts, sizeof counts, "%s %llu/%s, %s of %s", verb_.c_str(),
                static_cast<unsigned long long>(entriesDone),
                Counted(entriesTotal, "entry", "entries").c_str(),
                Bytes(static_cast<double>(bytesDone)).c_str(),
                Bytes(static_cast<double>(bytesTotal)).c_str());
  char pace[64];
  std::snprintf(pace, sizeof pace, ", %s/s, %s left", Bytes(rate).c_str(), left);
  // One column stays free: a line that fills the last one makes some terminals wrap. Where the
  // terminal is narrow, the pace gives way to the entry's name, the name to the pace, and only
  // then are the counts cut.
  const size_t room = TerminalColumns() - 1;
  const std::string name = Escaped(entryName);
  constexpr std::string_view kGap = "  ";
  constexpr size_t kShortestName = 12;  // a name cut shorter tells little
  // With no name, this exceeds the room on purpose: the name is never drawn, and the pace is added
  // whenever it fits beside the counts.
  const size_t nameRoom =
      name.empty() ? room + 1 : std::min(CodePoints(name), kShortestName) + kGap.size();
  std::string text = counts;
  // With 79 columns of room, counts of 45, a pace of 25 and a name needing 14, all three take 84.
  // Counts and name fit in 59, so the pace is dropped and the name gets 79 - 45 - 2 = 32 columns.
  if (text.size() + std::strlen(pace) + nameRoom <= room ||
      (text.size() + nameRoom > room && text.size() + std::strlen(pace) <= room)) {
    text += pace;
  }
  // The pace was added only where it fits, so this cuts nothing unless the counts alone are too
  // long.
  text = ShortenInTheMiddle(text, room);
  // `nameRoom` includes the gap, so the subtraction below cannot wrap.
  if (text.size() + nameRoom <= room) {
    text += std::string(kGap) + ShortenInTheMiddle(name, room - text.size() - kGap.size());
  }
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
}

void ProgressLine::Finish() {
  // Nothing drawn means nothing to erase, so no escape codes reach a standard error that is
  // redirected. It also makes a second call, such as the destructor's, harmless.
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace quorvex::cli
