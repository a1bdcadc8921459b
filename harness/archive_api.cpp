#include "harness/archive_api.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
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

// The walk's memory is held within about half a MiB of what one reader needs (the described
// program's whole process stays within 8 MiB): an entry this large or larger is extracted by the
// calling thread, so that another job's reader only ever fills a small part of its buffers, and
// the walk goes on in windows of kWalkWindow entries (their names and outcomes, about 150 bytes
// each, are kept until recorded). Each further job costs about 250 KiB (kMostUnzipJobs).
constexpr uint64_t kLargestEntryOnAJob = 16 * 1024;
constexpr int32_t kWalkWindow = 512;

// What BtnUnzip's walk did with each entry, kept until it is recorded in order: a few words per
// entry, its name and landing path in shared buffers, a reason only for a failure.
struct WalkOutcomes {
  struct Entry {
    uint64_t size = 0;
    uint32_t nameAt = 0;  // in `names`, where the name the query left (empty on failure) ends
                          // with a NUL
    uint32_t landingAt = 0, landingBytes = 0;  // in `landings`
    ResultCode described = RESULT_OK;
    ResultCode extracted = RESULT_OK;
  };
  std::vector<Entry> entries;
  std::u16string names;
  std::string landings;
  bool plainlyBelow = true;  // every name lands plainly below the base (none absolute, no "..")
  std::unordered_map<size_t, std::string> describedReasons, extractedReasons;

  const char16_t* Name(size_t i) const { return names.c_str() + entries[i].nameAt; }
  std::string_view Landing(size_t i) const {
    return std::string_view(landings).substr(entries[i].landingAt, entries[i].landingBytes);
  }
};

// Appends the path `name` lands on below the base to `key`, as a key that two names meeting on one
// path share: '/' and '\\' separate, empty and "." components name nothing, ASCII letters in
// lower case (some file systems ignore case). False for a name whose path is not plainly below the
// base (absolute, or with a ".." step), which the walk leaves to one job.
bool AppendLandingKey(std::u16string_view name, std::string& key) {
  if (!name.empty() &&
      (platform::IsPathSeparator(name[0]) || (name.size() >= 2 && name[1] == u':'))) {
    return false;
  }
  const std::string text = platform::Utf8FromUtf16(name);
  const size_t keyStart = key.size();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '\\')
      ++end;
    const std::string_view component = std::string_view(text).substr(start, end - start);
    if (component == "..") return false;
    if (!component.empty() && component != ".") {
      if (key.size() > keyStart) key += '/';
      for (const char c : component)
        key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    start = end + 1;
  }
  return true;
}

// 64-bit FNV-1a: landing paths are compared by digest, and two that share one count as meeting.
uint64_t LandingDigest(std::string_view path) {
  uint64_t digest = 0xCBF29CE484222325ull;
  for (const char c : path)
    digest = (digest ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  return digest;
}

// Groups the entries that meet on one path: `next[i]` is the next entry (in archive order) landing
// where entry i does, kNoEntry after the last; `first` lists each path's first entry in archive
// order. One job takes a path's entries, in order, so the last of them wins and each fails as it
// would one after the other; entries on different paths cannot touch each other's files. False
// where a file's path is a folder on the way to another entry's (then which of them fails depends
// on their order across paths): the walk is then made one entry after the other. Entries whose
// query failed write nothing (their extraction fails on the query again): each is a path of its
// own.
constexpr uint32_t kNoEntry = std::numeric_limits<uint32_t>::max();

bool GroupByLanding(const WalkOutcomes& walk, std::vector<uint32_t>& first,
                    std::vector<uint32_t>& next) {
  const size_t count = walk.entries.size();
  std::vector<std::pair<uint64_t, uint32_t>> landings;  // digest, entry
  std::vector<uint64_t> files;
  landings.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (walk.entries[i].described != RESULT_OK) continue;
    const uint64_t digest = LandingDigest(walk.Landing(i));
    landings.emplace_back(digest, static_cast<uint32_t>(i));
    const std::u16string_view name = walk.Name(i);
    if (!name.empty() && !platform::IsPathSeparator(name.back())) files.push_back(digest);
  }
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i < count; ++i) {
    const std::string_view path = walk.Landing(i);
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      if (std::binary_search(files.begin(), files.end(), LandingDigest(path.substr(0, slash)))) {
        return false;
      }
    }
  }
  // Equal digests in archive order; two paths sharing a digest are taken as one path.
  std::sort(landings.begin(), landings.end());
  next.assign(count, kNoEntry);
  std::vector<bool> follows(count, false);
  for (size_t k = 1; k < landings.size(); ++k) {
    if (landings[k].first == landings[k - 1].first) {
      next[landings[k - 1].second] = landings[k].second;
      follows[landings[k].second] = true;
    }
  }
  first.clear();
  for (size_t i = 0; i < count; ++i)
    if (!follows[i]) first.push_back(static_cast<uint32_t>(i));
  return true;
}

// The readers of the jobs beside the calling thread, each over the walk's reader's index: opened
// when a window of the walk first goes to jobs, and kept for the rest of it.
struct WalkJobs {
  unsigned count = 1;  // jobs, the calling thread included
  std::vector<std::unique_ptr<ArchiveReader>> readers;
  bool opened = false;

  ~WalkJobs() {
    for (const std::unique_ptr<ArchiveReader>& reader : readers)
      CloseReader(*reader);
  }
};

// The extractions of `walk` (entries `start` onwards) on the jobs, in batches of whole folders (of
// the paths in `first`, each with the entries `next` chains to it); the walk's `reader` serves
// this thread, which alone takes the batches holding a large entry. False, with nothing
// extracted, when there is no second batch for a second job, or no second reader could be opened.
bool ExtractOnJobs(ArchiveReader& reader, WalkJobs& jobs, int32_t start, WalkOutcomes& walk,
                   const std::vector<uint32_t>& first, const std::vector<uint32_t>& next) {
  const auto largest = [&](size_t path) {
    uint64_t size = 0;
    for (uint32_t i = first[path]; i != kNoEntry; i = next[i])
      size = std::max(size, walk.entries[i].size);
    return size;
  };
  const std::vector<std::pair<size_t, size_t>> batches = BatchesByFolder(
      first.size(), jobs.count,
      [&](size_t path) { return FolderOfPath(walk.Landing(first[path])); }, largest);
  std::vector<size_t> small, large;  // batch numbers
  for (size_t b = 0; b < batches.size(); ++b) {
    bool holdsLarge = false;
    for (size_t path = batches[b].first; path < batches[b].second; ++path)
      holdsLarge = holdsLarge || largest(path) >= kLargestEntryOnAJob;
    (holdsLarge ? large : small).push_back(b);
  }
  if (small.empty() || batches.size() < 2) return false;
  if (!jobs.opened) {
    jobs.opened = true;
    for (unsigned job = 1; job < jobs.count; ++job) {
      std::unique_ptr<ArchiveReader> extra = CreateReader();
      if (OpenArchive(*extra, reader) != RESULT_OK) break;
      jobs.readers.push_back(std::move(extra));
    }
  }
  const size_t helpers = std::min(jobs.readers.size(), small.size() + (large.empty() ? 0 : 1) - 1);
  if (helpers == 0) return false;
  std::mutex reasons;
  const auto extractBatch = [&](ArchiveReader& mine, size_t batch) {
    for (size_t path = batches[batch].first; path < batches[batch].second; ++path) {
      for (uint32_t i = first[path]; i != kNoEntry; i = next[i]) {
        WalkOutcomes::Entry& entry = walk.entries[i];
        entry.extracted = ExtractEntry(mine, start + static_cast<int32_t>(i), walk.Name(i));
        if (entry.extracted != RESULT_OK) {
          const std::lock_guard lock(reasons);
          walk.extractedReasons[i] = mine.failure.detail;
        }
      }
    }
  };
  std::atomic<size_t> nextSmall{0};
  const auto work = [&](ArchiveReader& mine) {
    for (size_t taken; (taken = nextSmall.fetch_add(1)) < small.size();)
      extractBatch(mine, small[taken]);
  };
  std::vector<std::thread> threads;
  for (size_t helper = 0; helper < helpers; ++helper) {
    try {
      threads.emplace_back(work, std::ref(*jobs.readers[helper]));
    } catch (const std::system_error&) {
      break;  // fewer jobs; this thread works either way
    }
  }
  for (const size_t batch : large)
    extractBatch(reader, batch);
  work(reader);
  for (std::thread& thread : threads)
    thread.join();
  return true;
}

// The queries of entries `start` .. `start` + `count` - 1, in order, on `reader` (as the walk makes
// them), into `walk`, without recording them.
void QueryEntries(ArchiveReader& reader, int32_t start, int32_t count, EntryInfo& info,
                  WalkOutcomes& walk) {
  walk = {};
  walk.entries.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    info.index = 0;
    info.name[0] = 0;
    info.uncompressedSize = 0;
    WalkOutcomes::Entry& entry = walk.entries[static_cast<size_t>(i)];
    entry.described = GetEntryInfo(reader, start + i, info);
    if (entry.described != RESULT_OK) walk.describedReasons[i] = reader.failure.detail;
    entry.size = info.uncompressedSize;
    entry.nameAt = static_cast<uint32_t>(walk.names.size());
    walk.names += info.name;
    walk.names += u'\0';
    entry.landingAt = static_cast<uint32_t>(walk.landings.size());
    if (entry.described == RESULT_OK && !AppendLandingKey(info.name, walk.landings)) {
      walk.plainlyBelow = false;
    }
    entry.landingBytes = static_cast<uint32_t>(walk.landings.size() - entry.landingAt);
  }
}

std::string ReasonOf(const std::unordered_map<size_t, std::string>& reasons, size_t i) {
  const auto found = reasons.find(i);
  return found == reasons.end() ? std::string() : found->second;
}

}  // namespace

void ExtractEveryEntry(ArchiveHandle* handle, int32_t count, EntryInfo& info, unsigned jobs) {
  ResultCode notReader = RESULT_OK;
  ArchiveReader* reader = ReaderOf(handle, notReader);
  if (reader == nullptr || count < 2) {
    for (int32_t i = 0; i < count; ++i) {
      // Only these three are reset; the other fields keep what the last query left.
      info.index = 0;
      info.name[0] = 0;
      info.uncompressedSize = 0;
      GetEntryInfo(handle, i, info);
      // Attempted even when the query failed: it then gets the empty name from the reset.
      ExtractEntry(handle, i, info.name);
    }
    return;
  }
  WalkJobs walkJobs;
  walkJobs.count =
      jobs != 0 ? jobs : std::clamp(std::thread::hardware_concurrency(), 1u, kMostUnzipJobs);
  // In windows of kWalkWindow entries, each done before the next begins: what entries of two
  // windows do to each other happens in the walk's order, and the memory the walk keeps does not
  // grow with the archive.
  WalkOutcomes walk;
  for (int32_t start = 0; start < count; start += std::min(count - start, kWalkWindow)) {
    const int32_t window = std::min(count - start, kWalkWindow);
    QueryEntries(*reader, start, window, info, walk);
    // The queries are made: a query's answer depends on the archive alone, not on what earlier
    // extractions wrote, so each is recorded in its place with the answer it gave.
    std::vector<uint32_t> first, next;
    const bool onJobs = platform::kUnixFileModes && walkJobs.count >= 2 && walk.plainlyBelow &&
                        GroupByLanding(walk, first, next) &&
                        ExtractOnJobs(*reader, walkJobs, start, walk, first, next);
    for (int32_t i = 0; i < window; ++i) {
      const WalkOutcomes::Entry& entry = walk.entries[static_cast<size_t>(i)];
      const int32_t index = start + i;
      Record(
          "GetEntryInfo", true, entry.described, [&] { return std::to_string(index); },
          ReasonOf(walk.describedReasons, i));
      if (onJobs) {
        RecordExtraction(index, walk.Name(i), entry.extracted, ReasonOf(walk.extractedReasons, i));
      } else {
        ExtractEntry(handle, index, walk.Name(i));
      }
    }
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
