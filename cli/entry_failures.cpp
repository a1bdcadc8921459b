#include "cli/entry_failures.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/command_support.h"

namespace quorvex::cli {
namespace {

// A failure's message without the "entry N" that starts it, so that two entries' failures
// compare by their reason alone. A label that also names the entry stays: entries whose names
// could be read failed for reasons of their own.
std::string_view Reason(const Status& status, uint64_t index) {
  std::string_view message = status.message();
  const std::string label = "entry " + std::to_string(index);
  if (message.starts_with(label)) message.remove_prefix(label.size());
  return message;
}

}  // namespace

UnreadableTail FindUnreadableTail(Reader& reader) {
  const uint64_t count = reader.EntryCount();
  UnreadableTail tail;
  tail.from = count;
  Entry entry;
  if (count == 0) return tail;
  const Status last = reader.GetEntry(count - 1, entry);
  if (last) return tail;
  Status first = last;
  uint64_t from = count - 1;
  while (from > 0) {
    Status earlier = reader.GetEntry(from - 1, entry);
    if (earlier || earlier.result() != last.result() ||
        Reason(earlier, from - 1) != Reason(last, count - 1)) {
      break;
    }
    first = std::move(earlier);
    --from;
  }
  if (count - from < 2) return tail;
  tail.from = from;
  tail.count = count - from;
  tail.failure =
      Status(first.result(), first.message() + "; " + Counted(tail.count, "entry", "entries") +
                                 " from this one on cannot be read");
  return tail;
}

bool ReportEntryCount(std::string_view archive, const Reader& reader) {
  const uint64_t stated = reader.StatedEntryCount(), held = reader.EntryCount();
  if (stated == held) return false;
  std::fprintf(stderr, "quorvex: %s: the end record states %s, the central directory holds %llu\n",
               Escaped(archive).c_str(), Counted(stated, "entry", "entries").c_str(),
               static_cast<unsigned long long>(held));
  return true;
}

}  // namespace quorvex::cli
