// quorvex list ARCHIVE: one line per entry and a total, one JSON object per entry, or the names.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/entry_failures.h"
#include "cli/name_encoding_option.h"
#include "quorvex/reader.h"

namespace quorvex::cli {
namespace {

constexpr std::string_view kListUsage =
    "Usage: quorvex list [OPTION]... ARCHIVE\n"
    "List the entries of ARCHIVE: size, method, compressed size, ratio, date and time, CRC-32\n"
    "and name (an encrypted entry's scheme after it: AES-256, ZipCrypto, ...), each entry's\n"
    "comment under it, then a total and the archive's comment.\n"
    "\n"
    "Options:\n"
    "      --json     print one JSON object per entry instead (one per line); times in UTC\n"
    "  -1, --names    print only the names, one per line, as extract takes them\n"
    "  -q, --quiet    print the entries without the heading, the total and the archive comment\n"
    "  -v, --verbose  also print attributes, the Unix mode, where a link points and the\n"
    "                 names' encoding\n" QUORVEX_NAME_ENCODING_HELP
    "  -h, --help     display this help and exit\n"
    "\n"
    "Exit status: 0 all good, 1 some entries cannot be described, 2 usage error, 3 the archive\n"
    "cannot be read.\n";

// A link's target is read only up to this size, the longest path a system takes; a larger
// "link" is not one a system would make, and is shown without its target.
constexpr uint64_t kLinkTargetLimit = 4096;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymbolicLink = 0120000;

// The methods the reader knows by their short names; others by number.
std::string MethodName(uint16_t method) {
  switch (method) {
    case 0:
      return "stored";
    case 8:
      return "deflate";
    case 9:
      return "deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 93:
      return "zstd";
    case 95:
      return "xz";
    case 99:
      return "AES";
    default:
      return "method " + std::to_string(method);
  }
}

// How an entry is encrypted, in the words other tools use: "AES-256", "ZipCrypto"; "" for none.
std::string_view SchemeName(Encryption encryption) {
  switch (encryption) {
    case Encryption::kNone:
      return "";
    case Encryption::kAes256:
      return "AES-256";
    case Encryption::kAes192:
      return "AES-192";
    case Encryption::kAes128:
      return "AES-128";
    case Encryption::kZipCrypto:
      return "ZipCrypto";
  }
  return "";
}

// A time as text in `format`, in local time or UTC. The entries of an archive mostly share their
// times, so the last time asked for (each form its own) is answered from memory.
class TimeText {
 public:
  TimeText(const char* format, bool utc) : format_(format), utc_(utc) {}

  const std::string& Of(std::chrono::system_clock::time_point time) {
    const std::time_t when = std::chrono::system_clock::to_time_t(time);
    if (!text_.empty() && when == last_) return text_;
    std::tm parts{};
#if defined(_WIN32)
    utc_ ? gmtime_s(&parts, &when) : localtime_s(&parts, &when);
#else
    utc_ ? gmtime_r(&when, &parts) : localtime_r(&when, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, format_, &parts);
    last_ = when;
    text_ = text;
    return text_;
  }

 private:
  const char* format_;
  bool utc_;
  std::time_t last_ = 0;
  std::string text_;
};

// Percentage saved, where adding half the size rounds to the nearest whole number: 1000 bytes
// packed into 333 give 100 - 33800 / 1000 = 67. An empty entry gives 0 and avoids the division by
// zero. For data that grew, the unsigned subtraction wraps and the conversion to int makes it
// negative: 100 bytes packed into 150 give -50.
int Ratio(uint64_t size, uint64_t compressed) {
  if (size == 0) return 0;
  return static_cast<int>(100 - (compressed * 100 + size / 2) / size);
}

// A JSON string that decodes to `text` as it is: quotes and backslashes escaped, and every
// control character (C0 as JSON requires, DEL and C1 too, so that a terminal shown the line does
// not act on them) as \uNNNN.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (const size_t control = ControlLength(text, i); control != 0) {
      i += control - 1;  // a C1 character's code point is its second byte
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i]));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonOrNull(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

// Where a symbolic link entry points, as stored; none for other entries, for a target past
// kLinkTargetLimit, for one that cannot be read, and without a reader (an entry of a stream).
std::optional<std::string> LinkTarget(Reader* reader, const Entry& entry) {
  if (reader == nullptr || (entry.unixMode & kUnixTypeMask) != kUnixSymbolicLink ||
      entry.size > kLinkTargetLimit) {
    return std::nullopt;
  }
  std::vector<std::byte> bytes;
  if (!reader->ExtractToMemory(entry.index, bytes)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The columns of the table; the heading, the rules, the rows and the total are all laid out by
// these widths, so they line up whatever the numbers.
constexpr int kLengthWidth = 10;
constexpr int kMethodWidth = 13;  // "AES/deflate64", "method 65535"
constexpr int kSizeWidth = 10;
constexpr int kRatioWidth = 4;
constexpr int kDateWidth = 10;
constexpr int kTimeWidth = 5;
constexpr int kCrcWidth = 8;
// Where the name column starts (seven columns and the two spaces after each): comments are
// indented to it.
constexpr int kNameColumn = kLengthWidth + kMethodWidth + kSizeWidth + kRatioWidth + kDateWidth +
                            kTimeWidth + kCrcWidth + 7 * 2;

void PrintRow(std::string_view length, std::string_view method, std::string_view size,
              std::string_view ratio, std::string_view date, std::string_view time,
              std::string_view crc, std::string_view name) {
  static std::string row;  // kept from row to row: a listing of many entries allocates once
  row.clear();
  const auto pad = [](std::string_view text, int width) {
    return static_cast<size_t>(std::max(width - static_cast<int>(text.size()), 0));
  };
  const auto right = [&](std::string_view text, int width) {
    row.append(pad(text, width), ' ').append(text).append("  ");
  };
  const auto left = [&](std::string_view text, int width) {
    row.append(text).append(pad(text, width), ' ').append("  ");
  };
  right(length, kLengthWidth);
  left(method, kMethodWidth);
  right(size, kSizeWidth);
  right(ratio, kRatioWidth);
  left(date, kDateWidth);
  left(time, kTimeWidth);
  left(crc, kCrcWidth);
  row.append(name) += '\n';
  std::fwrite(row.data(), 1, row.size(), stdout);
}

std::string Dashes(int width) {
  return std::string(static_cast<size_t>(width), '-');
}

std::string Percent(int ratio) {
  return std::to_string(ratio) + "%";
}

// A name as `extract` takes it back as an argument: as stored, unless it holds a control
// character, which a terminal would act on; then escaped as the table shows it.
std::string NameAsArgument(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (ControlLength(name, i) != 0) return Escaped(name);
  }
  return std::string(name);
}

// A comment's lines, each escaped and indented by `indent` spaces.
void PrintComment(std::string_view comment, int indent) {
  size_t start = 0;
  while (start < comment.size()) {
    size_t end = comment.find('\n', start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view line = comment.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::printf("%*s%s\n", indent, "", Escaped(line).c_str());
    start = end + 1;
  }
}

void PrintJson(Reader* reader, const Entry& entry) {
  static TimeText utc("%Y-%m-%dT%H:%M:%SZ", true);  // ISO 8601 in UTC: "2026-12-15T12:05:09Z"
  std::optional<std::string> mode;
  if (entry.unixMode != 0) {
    char octal[16];
    std::snprintf(octal, sizeof octal, "%07o", entry.unixMode);
    mode = octal;
  }
  const std::string scheme =
      entry.encrypted ? JsonString(SchemeName(entry.encryption)) : std::string("null");
  std::printf(
      "{\"index\":%llu,\"name\":%s,\"size\":%llu,\"compressed_size\":%llu,\"method\":%u,"
      "\"method_name\":%s,\"encryption\":%s,\"crc32\":\"%08x\",\"modified\":\"%s\","
      "\"directory\":%s,\"encrypted\":%s,\"attributes\":%u,\"unix_mode\":%u,\"mode\":%s,"
      "\"link_target\":%s,\"comment\":%s}\n",
      static_cast<unsigned long long>(entry.index), JsonString(entry.name).c_str(),
      static_cast<unsigned long long>(entry.size),
      static_cast<unsigned long long>(entry.compressedSize), entry.method,
      JsonString(MethodName(entry.method)).c_str(), scheme.c_str(), entry.crc32,
      utc.Of(entry.modified).c_str(), entry.isDirectory ? "true" : "false",
      entry.encrypted ? "true" : "false", entry.attributes, entry.unixMode,
      JsonOrNull(mode).c_str(), JsonOrNull(LinkTarget(reader, entry)).c_str(),
      JsonString(entry.comment).c_str());
}

void PrintTableRow(Reader* reader, const Entry& entry, Verbosity verbosity) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", entry.crc32);
  static TimeText local("%Y-%m-%d %H:%M", false);  // local time: "2026-12-15 13:05"
  const std::string& when = local.Of(entry.modified);
  std::string name = Escaped(entry.name);
  if (entry.encrypted) name += "  (" + std::string(SchemeName(entry.encryption)) + ")";
  if (verbosity == Verbosity::kVerbose) {
    if (const std::optional<std::string> target = LinkTarget(reader, entry)) {
      name += " -> " + Escaped(*target);
    }
    char more[64];
    std::snprintf(more, sizeof more, "  (attributes %02x, mode %06o%s)", entry.attributes,
                  entry.unixMode, entry.encrypted ? ", encrypted" : "");
    name += more;
  }
  PrintRow(std::to_string(entry.size), MethodName(entry.method),
           std::to_string(entry.compressedSize), Percent(Ratio(entry.size, entry.compressedSize)),
           std::string_view(when).substr(0, 10), std::string_view(when).substr(11), crc, name);
  PrintComment(entry.comment, kNameColumn);
}

}  // namespace

void PrintListedEntry(const Entry& entry, ListForm form, Verbosity verbosity, Reader* reader) {
  switch (form) {
    case ListForm::kJson:
      PrintJson(reader, entry);
      break;
    case ListForm::kNames:
      std::printf("%s\n", NameAsArgument(entry.name).c_str());
      break;
    case ListForm::kTable:
      PrintTableRow(reader, entry, verbosity);
      break;
  }
}

void PrintListHead() {
  PrintRow("Length", "Method", "Size", "Cmpr", "Date", "Time", "CRC-32", "Name");
  PrintRow(Dashes(kLengthWidth), Dashes(kMethodWidth), Dashes(kSizeWidth), Dashes(kRatioWidth),
           Dashes(kDateWidth), Dashes(kTimeWidth), Dashes(kCrcWidth), Dashes(4));
}

void PrintListTotal(uint64_t count, uint64_t totalSize, uint64_t totalCompressed) {
  PrintRow(Dashes(kLengthWidth), "", Dashes(kSizeWidth), Dashes(kRatioWidth), "", "", "",
           Dashes(7));
  PrintRow(std::to_string(totalSize), "", std::to_string(totalCompressed),
           Percent(Ratio(totalSize, totalCompressed)), "", "", "",
           Counted(count, "entry", "entries"));
}

int RunList(std::span<char* const> words) {
  CommandWords read;
  ListForm form = ListForm::kTable;
  Options options;
  options.inMemoryLimit = kLinkTargetLimit;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (auto taken = TakeNameEncoding("list", word, arguments, options.nameEncoding)) {
      return *taken;
    } else if (word == "--json") {
      form = ListForm::kJson;
    } else if (word == "-1" || word == "--names") {
      form = ListForm::kNames;
    } else {
      return {false, std::nullopt};
    }
    return {};
  };
  if (const std::optional<int> exit = ReadCommandWords(words, "list", kListUsage, read, own)) {
    return *exit;
  }
  const std::vector<std::string>& operands = read.operands;
  const Verbosity verbosity = read.verbosity;
  if (operands.empty()) return UsageError("list", "missing archive name");
  if (operands.size() > 1) return UsageError("list", "one archive at a time");
  if (ReadsStreamFromStandardInput(operands.front())) return ListStream(form, verbosity);

  Reader reader;
  if (const Status opened = reader.Open(ArchivePath(operands.front()), options); !opened) {
    ReportFailure(operands.front(), opened);
    return kExitArchiveUnreadable;
  }
  // A count that lies is a warning here (every entry is listed either way), which -q leaves unsaid.
  if (verbosity != Verbosity::kQuiet) ReportEntryCount(operands.front(), reader);
  const bool frame = form == ListForm::kTable && verbosity != Verbosity::kQuiet;
  if (frame) PrintListHead();
  uint64_t totalSize = 0, totalCompressed = 0, count = 0;
  const UnreadableTail tail = FindUnreadableTail(reader);
  uint64_t failed = tail.count;
  for (uint64_t i = 0; i < tail.from; ++i) {
    Entry entry;
    if (const Status described = reader.GetEntry(i, entry); !described) {
      ++failed;
      ReportFailure(operands.front(), described);
      continue;
    }
    ++count;
    totalSize += entry.size;
    totalCompressed += entry.compressedSize;
    PrintListedEntry(entry, form, verbosity, &reader);
  }
  if (tail.count != 0) ReportFailure(operands.front(), tail.failure);
  if (frame) {
    PrintListTotal(count, totalSize, totalCompressed);
    if (const std::string comment = reader.Comment(); !comment.empty()) {
      std::printf("\nArchive comment:\n");
      PrintComment(comment, 2);
    }
  }
  if (frame && verbosity == Verbosity::kVerbose) {
    std::printf("names without the UTF-8 flag read as %s\n", reader.NameEncoding().c_str());
  }
  return failed > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
