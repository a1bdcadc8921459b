// quorvex list ARCHIVE: one line per entry and a total, or one JSON object per entry.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/entry_failures.h"
#include "quorvex/reader.h"

namespace quorvex::cli {
namespace {

constexpr std::string_view kListUsage =
    "Usage: quorvex list [OPTION]... ARCHIVE\n"
    "List the entries of ARCHIVE: size, compressed size, ratio, method, date and time, CRC-32\n"
    "and name, then a total.\n"
    "\n"
    "Options:\n"
    "      --json     print one JSON object per entry instead (one per line)\n"
    "  -q, --quiet    print the entries without the heading and the total\n"
    "  -v, --verbose  also print attributes and the Unix mode\n"
    "  -h, --help     display this help and exit\n"
    "\n"
    "Exit status: 0 all good, 1 some entries cannot be described, 2 usage error, 3 the archive\n"
    "cannot be read.\n";

std::string MethodName(uint16_t method) {
  if (method == 0) return "Stored";
  if (method == 8) return "Defl:N";
  return "Unk:" + std::to_string(method);
}

// Local date and time, "2026-12-15 13:05".
std::string DateTime(std::chrono::system_clock::time_point time, bool seconds) {
  const std::time_t when = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
#if defined(_WIN32)
  localtime_s(&parts, &when);
#else
  localtime_r(&when, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, seconds ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M", &parts);
  return text;
}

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

}  // namespace

void PrintListedEntry(const Entry& entry, bool json, Verbosity verbosity) {
  if (json) {
    std::printf(
        "{\"index\":%llu,\"name\":%s,\"size\":%llu,\"compressed_size\":%llu,\"method\":%u,"
        "\"crc32\":\"%08x\",\"modified\":\"%s\",\"directory\":%s,\"encrypted\":%s,"
        "\"attributes\":%u,\"unix_mode\":%u}\n",
        static_cast<unsigned long long>(entry.index), JsonString(entry.name).c_str(),
        static_cast<unsigned long long>(entry.size),
        static_cast<unsigned long long>(entry.compressedSize), entry.method, entry.crc32,
        DateTime(entry.modified, true).c_str(), entry.isDirectory ? "true" : "false",
        entry.encrypted ? "true" : "false", entry.attributes, entry.unixMode);
    return;
  }
  std::printf("%8llu  %-6s %8llu %3d%% %s %08x  %s", static_cast<unsigned long long>(entry.size),
              MethodName(entry.method).c_str(),
              static_cast<unsigned long long>(entry.compressedSize),
              Ratio(entry.size, entry.compressedSize), DateTime(entry.modified, false).c_str(),
              entry.crc32, Escaped(entry.name).c_str());
  if (verbosity == Verbosity::kVerbose) {
    std::printf("  (attributes %02x, mode %06o%s)", entry.attributes, entry.unixMode,
                entry.encrypted ? ", encrypted" : "");
  }
  std::printf("\n");
}

void PrintListFrame(bool top, uint64_t count, uint64_t totalSize, uint64_t totalCompressed) {
  if (top) {
    std::printf(
        " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
        "--------  ------  ------- ---- ---------- ----- --------  ----\n");
    return;
  }
  std::printf(
      "--------          -------  ---                            -------\n"
      "%8llu         %8llu %3d%%                            %llu file%s\n",
      static_cast<unsigned long long>(totalSize), static_cast<unsigned long long>(totalCompressed),
      Ratio(totalSize, totalCompressed), static_cast<unsigned long long>(count),
      count == 1 ? "" : "s");
}

int RunList(std::span<char* const> words) {
  CommandWords read;
  bool json = false;
  const auto own = [&](std::string_view word, Arguments&) -> OptionAnswer {
    if (word != "--json") return {false, std::nullopt};
    json = true;
    return {};
  };
  if (const std::optional<int> exit = ReadCommandWords(words, "list", kListUsage, read, own)) {
    return *exit;
  }
  const std::vector<std::string>& operands = read.operands;
  const Verbosity verbosity = read.verbosity;
  if (operands.empty()) return UsageError("list", "missing archive name");
  if (operands.size() > 1) return UsageError("list", "one archive at a time");
  if (ReadsStreamFromStandardInput(operands.front())) return ListStream(json, verbosity);

  Reader reader;
  if (const Status opened = reader.Open(ArchivePath(operands.front())); !opened) {
    ReportFailure(operands.front(), opened);
    return kExitArchiveUnreadable;
  }
  ReportEntryCount(operands.front(), reader);
  const bool table = !json;
  const bool frame = table && verbosity != Verbosity::kQuiet;
  if (frame) PrintListFrame(true, 0, 0, 0);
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
    PrintListedEntry(entry, json, verbosity);
  }
  if (tail.count != 0) ReportFailure(operands.front(), tail.failure);
  if (frame) PrintListFrame(false, count, totalSize, totalCompressed);
  return failed > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
