#include "harness/archive_api.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "harness/entry_info.h"
#include "platform/file.h"
#include "platform/text.h"
#include "writer/archive_writer.h"
#include "zipformat/extraction_batches.h"

namespace quorvex {
namespace {

ResultObserver& Observer() {
  static ResultObserver observer;
  return observer;
}

bool& ObservesSuccesses() {
  static bool successes = true;
  return successes;
}

void AppendHex(std::string& out, char prefix, uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '\\';
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kDigits[(value >> shift) & 0xF];
}

// The name as a string literal would spell it. Names come from archives and users, so whatever
// could end the line, end the quotes, move the cursor or start a terminal escape is spelled out:
// control characters (C0, DEL, C1) as escapes, a quote or backslash with a backslash, and a
// surrogate that pairs with nothing (no valid text) as its code unit. Everything else is UTF-8.
std::string Quoted(const char16_t* text) {
  if (text == nullptr) return "null";
  std::string quoted(1, '"');
  std::u16string_view rest(text);
  while (!rest.empty()) {
    const char16_t unit = rest.front();
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool paired = high && rest.size() > 1 && rest[1] >= 0xDC00 && rest[1] <= 0xDFFF;
    if (paired) {
      quoted += platform::Utf8FromUtf16(rest.substr(0, 2));
      rest.remove_prefix(2);
      continue;
    }
    rest.remove_prefix(1);
    switch (unit) {
      case u'\n':
        quoted += "\\n";
        continue;
      case u'\r':
        quoted += "\\r";
        continue;
      case u'\t':
        quoted += "\\t";
        continue;
      case u'"':
        quoted += "\\\"";
        continue;
      case u'\\':
        quoted += "\\\\";
        continue;
      default:
        break;
    }
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
      AppendHex(quoted, 'x', unit, 2);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendHex(quoted, 'u', unit, 4);
    } else if (unit < 0x80) {
      quoted += static_cast<char>(unit);
    } else {
      quoted += platform::Utf8FromUtf16(std::u16string_view(&unit, 1));
    }
  }
  quoted += '"';
  return quoted;
}

// Stores the result where it belongs and tells the observer. `describe` formats the arguments;
// it runs only when someone is listening.
template <typename Describe>
ResultCode Record(std::string_view operation, bool readerSide, ResultCode result,
                  Describe&& describe, std::string reason = {}) {
  (readerSide ? LastReaderResult : LastWriterResult) = result;
  if (const ResultObserver& observer = Observer();
      observer && (result != RESULT_OK || ObservesSuccesses())) {
    observer(RecordedResult{operation, describe(), result, readerSide, std::move(reason)});
  }
  return result;
}

// The reason a reader operation failed: the reader's own words, or what was wrong with the handle.
std::string ReaderReason(ArchiveHandle* handle, ResultCode result) {
  if (result == RESULT_OK) return {};
  if (handle == nullptr) return "no archive handle";
  if (handle->kind != kReaderHandleKind) return "not a reader handle";
  return static_cast<ArchiveReader*>(handle->object)->failure.detail;
}

ResultCode RecordExtraction(int32_t index, const char16_t* path, ResultCode result,
                            std::string reason) {
  return Record(
      "ExtractEntry", true, result, [&] { return std::to_string(index) + ", " + Quoted(path); },
      std::move(reason));
}

std::string NoArguments() {
  return {};
}

// Adopts a handle for release; the handle layer hands handles out as plain pointers.
void ReleaseHandle(ArchiveHandle* handle) {
  std::unique_ptr<ArchiveHandle> owned(handle);
}

ArchiveReader* ReaderOf(ArchiveHandle* handle, ResultCode& failure) {
  if (handle == nullptr) {
    failure = RESULT_BAD_ARGUMENTS;
  } else if (handle->kind != kReaderHandleKind) {
    failure = RESULT_WRONG_HANDLE_KIND;
  } else {
    return static_cast<ArchiveReader*>(handle->object);
  }
  return nullptr;
}

}  // namespace

void SetResultObserver(ResultObserver observer, bool successesToo) {
  Observer() = std::move(observer);
  ObservesSuccesses() = successesToo;
}

ArchiveHandle* OpenReader() {
  std::unique_ptr<ArchiveReader> reader = CreateReader();
  // The current directory is named relatively: the 260-unit limit is on the names and paths the
  // operations take, and a deep folder to work in must not use up that room.
  ResultCode result = OpenArchive(*reader, platform::PathFromUtf16(kArchiveName),
                                  platform::PathFromUtf16(kCurrentDirectory));
  // Entries are numbered with signed 32-bit indices here.
  if (result == RESULT_OK && EntryCount(*reader) > uint64_t{std::numeric_limits<int32_t>::max()}) {
    CloseReader(*reader);
    reader->failure = {RESULT_NO_FILE, "more entries than 2,147,483,647"};
    result = RESULT_NO_FILE;
  }
  // End records that count other entries than the directory holds fail their checks; the archive
  // is still read, with every entry the directory holds, so that none is dropped unreported.
  const bool countsDisagree =
      result == RESULT_OK && StatedEntryCount(*reader) != EntryCount(*reader);
  if (countsDisagree) {
    reader->failure = {RESULT_NO_FILE, "the end record states " +
                                           std::to_string(StatedEntryCount(*reader)) +
                                           " entries, the central directory holds " +
                                           std::to_string(EntryCount(*reader))};
  }
  Record("OpenReader", true, countsDisagree ? RESULT_NO_FILE : result, NoArguments,
         reader->failure.detail);
  if (result != RESULT_OK) {
    ReleaseReader(std::move(reader));
    return nullptr;
  }
  return std::make_unique<ArchiveHandle>(ArchiveHandle{kReaderHandleKind, reader.release()})
      .release();
}

ResultCode GetEntryInfo(ArchiveHandle* handle, int32_t index, EntryInfo& info) {
  ResultCode result = RESULT_OK;
  if (ArchiveReader* reader = ReaderOf(handle, result)) result = GetEntryInfo(*reader, index, info);
  return Record(
      "GetEntryInfo", true, result, [&] { return std::to_string(index); },
      ReaderReason(handle, result));
}

ResultCode ExtractEntry(ArchiveHandle* handle, int32_t index, const char16_t* path) {
  ResultCode result = RESULT_OK;
  if (ArchiveReader* reader = ReaderOf(handle, result)) {
    result = ExtractEntry(*reader, index, path);
  }
  return RecordExtraction(index, path, result, ReaderReason(handle, result));
}

namespace {

// What BtnUnzip's walk did with one entry, kept until it is recorded in order.
struct EntryOutcome {
  ResultCode described = RESULT_OK;
  std::string describedReason;
  std::u16string name;  // what the query left in the name: the entry's name, or empty
  uint64_t size = 0;
  std::string landing;  // the path the name lands on, components joined by '/', ASCII lowercase
  ResultCode extracted = RESULT_OK;
  std::string extractedReason;
};

// The path `name` lands on below the base, as a key that two names meeting on one path share:
// '/' and '\\' separate, empty and "." components name nothing, ASCII letters in lower case (some
// file systems ignore case). None for a name whose path is not plainly below the base (absolute,
// or with a ".." step), which the walk leaves to one job.
std::optional<std::string> LandingKey(std::u16string_view name) {
  if (!name.empty() &&
      (platform::IsPathSeparator(name[0]) || (name.size() >= 2 && name[1] == u':'))) {
    return std::nullopt;
  }
  std::string key;
  const std::string text = platform::Utf8FromUtf16(name);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '\\')
      ++end;
    const std::string_view component = std::string_view(text).substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") {
      if (!key.empty()) key += '/';
      for (const char c : component)
        key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    start = end + 1;
  }
  return key;
}

// Whether the entries may be extracted in any order: each lands on a path no other entry's does,
// and no file's path is a folder on the way to another entry's. Then no entry replaces, blocks or
// clashes with another's file, and which job writes which comes to the same.
bool EntriesCannotMeet(std::vector<EntryOutcome>& outcomes) {
  std::unordered_set<std::string_view> landings;
  std::unordered_set<std::string_view> files;
  for (EntryOutcome& outcome : outcomes) {
    if (outcome.described != RESULT_OK) continue;  // its extraction fails on the query again
    std::optional<std::string> key = LandingKey(outcome.name);
    if (!key) return false;
    outcome.landing = std::move(*key);
  }
  for (const EntryOutcome& outcome : outcomes) {
    if (outcome.described != RESULT_OK) continue;
    if (!landings.insert(outcome.landing).second) return false;
    if (!outcome.name.empty() && !platform::IsPathSeparator(outcome.name.back())) {
      files.insert(outcome.landing);
    }
  }
  for (const EntryOutcome& outcome : outcomes) {
    const std::string_view path = outcome.landing;
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      if (files.contains(path.substr(0, slash))) return false;
    }
  }
  return true;
}

// The extractions of `outcomes` on `jobs` threads, in batches of whole folders, each job with a
// reader of its own over `reader`'s index (`reader` itself serves this thread). False, with
// nothing extracted, when no second reader could be opened.
bool ExtractOnJobs(ArchiveReader& reader, std::vector<EntryOutcome>& outcomes, unsigned jobs) {
  const std::vector<std::pair<size_t, size_t>> batches = BatchesByFolder(
      outcomes.size(), jobs, [&](size_t i) { return FolderOfPath(outcomes[i].landing); },
      [&](size_t i) { return outcomes[i].size; });
  if (batches.size() < 2) return false;
  std::vector<std::unique_ptr<ArchiveReader>> readers;
  for (unsigned job = 1; job < std::min<size_t>(jobs, batches.size()); ++job) {
    std::unique_ptr<ArchiveReader> extra = CreateReader();
    if (OpenArchive(*extra, reader) != RESULT_OK) break;
    readers.push_back(std::move(extra));
  }
  if (readers.empty()) return false;
  std::atomic<size_t> nextBatch{0};
  const auto work = [&](ArchiveReader& mine) {
    for (size_t batch; (batch = nextBatch.fetch_add(1)) < batches.size();) {
      for (size_t i = batches[batch].first; i < batches[batch].second; ++i) {
        EntryOutcome& outcome = outcomes[i];
        outcome.extracted = ExtractEntry(mine, static_cast<int32_t>(i), outcome.name.c_str());
        if (outcome.extracted != RESULT_OK) outcome.extractedReason = mine.failure.detail;
      }
    }
  };
  std::vector<std::thread> threads;
  for (const std::unique_ptr<ArchiveReader>& extra : readers) {
    try {
      threads.emplace_back(work, std::ref(*extra));
    } catch (const std::system_error&) {
      break;  // fewer jobs; this thread works either way
    }
  }
  work(reader);
  for (std::thread& thread : threads)
    thread.join();
  for (const std::unique_ptr<ArchiveReader>& extra : readers)
    CloseReader(*extra);
  return true;
}

// The walk on several jobs: every query first, in order (on `reader`, as the walk makes them), then
// the extractions on the jobs, then every record in the walk's order. False, with nothing recorded
// or extracted and `info` as it was, when the entries must be taken one after the other.
bool ExtractEveryEntryOnJobs(ArchiveReader& reader, int32_t count, EntryInfo& info, unsigned jobs) {
  if (!platform::kUnixFileModes || jobs < 2 || count < 2) return false;
  const EntryInfo before = info;
  std::vector<EntryOutcome> outcomes(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    info.index = 0;
    info.name[0] = 0;
    info.uncompressedSize = 0;
    EntryOutcome& outcome = outcomes[static_cast<size_t>(i)];
    outcome.described = GetEntryInfo(reader, i, info);
    if (outcome.described != RESULT_OK) outcome.describedReason = reader.failure.detail;
    outcome.name = info.name;
    outcome.size = info.uncompressedSize;
  }
  if (!EntriesCannotMeet(outcomes) || !ExtractOnJobs(reader, outcomes, jobs)) {
    info = before;
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    const EntryOutcome& outcome = outcomes[static_cast<size_t>(i)];
    Record(
        "GetEntryInfo", true, outcome.described, [&] { return std::to_string(i); },
        outcome.describedReason);
    RecordExtraction(i, outcome.name.c_str(), outcome.extracted, outcome.extractedReason);
  }
  return true;
}

}  // namespace

void ExtractEveryEntry(ArchiveHandle* handle, int32_t count, EntryInfo& info, unsigned jobs) {
  if (jobs == 0) jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kMostUnzipJobs);
  ResultCode notReader = RESULT_OK;
  if (ArchiveReader* reader = ReaderOf(handle, notReader);
      reader != nullptr && ExtractEveryEntryOnJobs(*reader, count, info, jobs)) {
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    // Only these three are reset; the other fields keep what the last query left.
    info.index = 0;
    info.name[0] = 0;
    info.uncompressedSize = 0;
    GetEntryInfo(handle, i, info);
    // Attempted even when the query failed: it then gets the empty name from the reset.
    ExtractEntry(handle, i, info.name);
  }
}

ArchiveHandle* CreateWriter() {
  auto writer = std::make_unique<ArchiveWriter>();
  const ResultCode result = CreateOutput(*writer, platform::PathFromUtf16(kArchiveName));
  Record("CreateWriter", false, result, NoArguments);
  if (result != RESULT_OK) {
    ReleaseWriter(std::move(writer));
    return nullptr;
  }
  return std::make_unique<ArchiveHandle>(ArchiveHandle{kWriterHandleKind, writer.release()})
      .release();
}

ResultCode AddEntry(ArchiveHandle* handle, const char16_t* name, const char16_t* sourcePath) {
  ResultCode result = RESULT_BAD_ARGUMENTS;
  if (handle != nullptr) {
    result = handle->kind == kWriterHandleKind
                 ? AddEntry(*static_cast<ArchiveWriter*>(handle->object), name, sourcePath)
                 : RESULT_WRONG_HANDLE_KIND;
  }
  return Record("AddEntry", false, result,
                [&] { return Quoted(name) + ", " + Quoted(sourcePath); });
}

ResultCode CloseArchive(ArchiveHandle* handle) {
  if (handle != nullptr && handle->kind == kReaderHandleKind) {
    std::unique_ptr<ArchiveReader> reader(static_cast<ArchiveReader*>(handle->object));
    const ResultCode result = CloseReader(*reader);
    Record("CloseArchive", true, result, NoArguments);
    ReleaseReader(std::move(reader));
    ReleaseHandle(handle);
    return result;
  }
  ResultCode result = RESULT_BAD_ARGUMENTS;
  if (handle != nullptr && handle->kind != kWriterHandleKind) {
    result = RESULT_WRONG_HANDLE_KIND;  // not ours to release
  } else if (handle != nullptr) {
    std::unique_ptr<ArchiveWriter> writer(static_cast<ArchiveWriter*>(handle->object));
    result = CloseWriter(*writer);
    ReleaseWriter(std::move(writer));
    ReleaseHandle(handle);
  }
  return Record("CloseArchive", false, result, NoArguments);
}

}  // namespace quorvex
