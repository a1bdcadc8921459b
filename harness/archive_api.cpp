#include "harness/archive_api.h"

#include <memory>

#include "platform/file.h"
#include "platform/text.h"
#include "writer/archive_writer.h"

namespace quorvex {
namespace {

ResultObserver& Observer() {
  static ResultObserver observer;
  return observer;
}

std::string Quoted(const char16_t* text) {
  if (text == nullptr) return "null";
  std::string quoted(1, '"');
  quoted += platform::Utf8FromUtf16(text);
  quoted += '"';
  return quoted;
}

// Stores the result where it belongs and tells the observer. `describe` formats the arguments;
// it runs only when someone is listening.
template <typename Describe>
ResultCode Record(std::string_view operation, bool readerSide, ResultCode result,
                  Describe&& describe, std::string reason = {}) {
  (readerSide ? LastReaderResult : LastWriterResult) = result;
  if (readerSide) LastReaderReason = result == RESULT_OK ? std::string() : reason;
  if (const ResultObserver& observer = Observer()) {
    observer(RecordedResult{operation, describe(), result, readerSide, std::move(reason)});
  }
  return result;
}

// The reason a reader operation failed: the reader's own words, or what was wrong with the handle.
std::string ReaderReason(ArchiveHandle* handle, ResultCode result) {
  if (result == RESULT_OK) return {};
  if (handle == nullptr) return "no archive handle";
  if (handle->kind != kReaderHandleKind) return "not a reader handle";
  return static_cast<ArchiveReader*>(handle->object)->failureReason;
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

void SetResultObserver(ResultObserver observer) {
  Observer() = std::move(observer);
}

ArchiveHandle* OpenReader() {
  std::unique_ptr<ArchiveReader> reader = CreateReader();
  const ResultCode result = OpenArchive(*reader, kArchiveName, platform::GetCurrentDirectory());
  Record("OpenReader", true, result, NoArguments, reader->failureReason);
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
  const ResultCode result = CreateOutput(*writer, kArchiveName);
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
