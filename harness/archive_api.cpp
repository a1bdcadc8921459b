#include "harness/archive_api.h"

#include <limits>
#include <memory>

#include "harness/entry_info.h"
#include "platform/file.h"
#include "platform/text.h"
#include "writer/archive_writer.h"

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
  return Record(
      "ExtractEntry", true, result, [&] { return std::to_string(index) + ", " + Quoted(path); },
      ReaderReason(handle, result));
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
