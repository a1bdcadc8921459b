#include "reader/archive_reader.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "reader/archive_source.h"
#include "reader/entry_stream.h"

namespace quorvex {
namespace {

constexpr size_t kMaxPathUnits = platform::kMaxPath - 1;  // without the terminator

using platform::IsPathSeparator;

// A path the platform takes as it stands, not below the base directory.
bool IsAbsolute(std::u16string_view path) {
  return (!path.empty() && IsPathSeparator(path[0])) || (path.size() >= 2 && path[1] == u':');
}

std::u16string_view TerminatedView(const char16_t* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0)
    ++length;
  return {text, length};
}

// Describes the cursor's current entry (index `index`) into `info`.
ResultCode DescribeCurrent(DirectoryCursor& cursor, int32_t index, EntryInfo& info) {
  CentralRecord record;
  char storedName[kNameBufferSize];
  if (const ReaderStatus status =
          ReadCentralRecord(&cursor, &record, nullptr, storedName, sizeof storedName);
      status != STATUS_OK) {
    return ResultFromStatus(ReaderStep::kWalk, status);
  }
  const LocalHeaderCheck local = CheckLocalHeader(&cursor);
  if (local.status != STATUS_OK) return ResultFromStatus(ReaderStep::kLocalHeader, local.status);

  std::vector<uint8_t> extra(local.extraLength);
  if (const ReaderStatus status =
          PositionSource(cursor.entrySource, uint64_t{cursor.bytesBefore} + local.extraOffset);
      status != STATUS_OK) {
    return ResultFromStatus(ReaderStep::kLocalExtra, status);
  }
  if (!extra.empty() &&
      ReadItems(cursor.entrySource, extra.data(), 1, local.extraLength) != local.extraLength) {
    return ResultFromStatus(ReaderStep::kLocalExtra, STATUS_IO_ERROR);
  }

  EntryInfo described;
  described.index = index;
  // Names are always taken as UTF-8, up to their first NUL as a C string would be.
  const std::u16string wide = platform::Utf16FromUtf8(storedName);
  const std::u16string_view clean = CleanEntryName(wide);
  assert(clean.size() <= kMaxPathUnits && "a name of at most 259 bytes has at most 259 units");
  std::copy(clean.begin(), clean.end(), described.name);
  described.name[clean.size()] = 0;
  described.attributes = AttributesFromExternal(record.versionMadeBy, record.externalAttributes);
  described.compressedSize = record.compressedSize;
  described.uncompressedSize = record.uncompressedSize;
  const platform::FileTime dosTime = FileTimeFromLocalDos(record.dosDateTime);
  described.accessTime = described.creationTime = described.modificationTime = dosTime;
  ApplyExtendedTimestamp(extra, described);
  info = described;
  return RESULT_OK;
}

// Copies the current entry's data into `file`; the stream is open (or failed to open).
ResultCode CopyEntryData(ArchiveReader& reader, platform::File& file, const EntryInfo& info) {
  DirectoryCursor& cursor = *reader.directory;
  uint8_t* buffer = reader.extractBuffer.get();
  uint64_t delivered = 0;
  for (;;) {
    const StreamRead read = ReadEntryStream(&cursor, buffer, kExtractBufferSize);
    if (read.status != STATUS_OK) return ResultFromStatus(ReaderStep::kEntryData, read.status);
    if (read.count > 0) {
      const platform::Transfer written = file.Write(buffer, read.count);
      if (!written.ok || written.count != read.count) return RESULT_WRITE_FAILED;
      delivered += read.count;
    }
    if (read.end) break;
    if (read.count == 0) return RESULT_CODEC_FAILED;  // nothing came although data is missing
  }
  // The data ended: it must be all the entry states, and match its CRC-32.
  if (const ReaderStatus status = CloseEntryStream(&cursor); status != STATUS_OK) {
    return ResultFromStatus(ReaderStep::kEntryData, status);
  }
  if (delivered != info.uncompressedSize) return RESULT_CODEC_FAILED;
  file.SetTimes(info.creationTime, info.accessTime, info.modificationTime);
  return RESULT_OK;
}

// The levels of `path` below `base`, parents first. The base was made sure of by the caller, once.
// A trailing separator names the same directory as the path without it, so it is not looked up
// twice.
void MakePathLevels(const std::u16string* base, std::u16string_view path) {
  while (path.size() > 1 && IsPathSeparator(path.back()))
    path.remove_suffix(1);
  if (path.empty()) return;
  const size_t last = path.find_last_of(u"/\\");
  if (last != std::u16string_view::npos && last != 0) MakePathLevels(base, path.substr(0, last));
  std::u16string joined = base != nullptr ? *base : std::u16string();
  joined += path;
  if (joined.size() > kMaxPathUnits) return;
  if (platform::GetFileAttributes(joined) == platform::kInvalidFileAttributes) {
    platform::CreateDirectory(joined);
  }
}

}  // namespace

std::unique_ptr<ArchiveReader> CreateReader() {
  return std::make_unique<ArchiveReader>();
}

ResultCode OpenArchive(ArchiveReader& reader, std::u16string_view archivePath,
                       std::u16string_view baseDirectory) {
  if (reader.directory) return RESULT_BAD_STATE;
  if (baseDirectory.empty()) return RESULT_BAD_ARGUMENTS;
  std::u16string base(baseDirectory);
  if (!IsPathSeparator(base.back())) base += u'/';  // a root keeps its single separator
  if (base.size() > kMaxPathUnits) return RESULT_BAD_ARGUMENTS;
  reader.baseDirectory = std::move(base);
  std::optional<ArchiveSource> source = OpenSource(archivePath);
  if (!source) return RESULT_NO_FILE;
  std::optional<ArchiveSource> entrySource = OpenSource(archivePath);
  if (!entrySource) return RESULT_NO_FILE;
  reader.directory = OpenDirectory(std::move(*source), std::move(*entrySource));
  return reader.directory ? RESULT_OK : RESULT_NO_FILE;
}

ResultCode GetEntryInfo(ArchiveReader& reader, int32_t index, EntryInfo& info) {
  if (!reader.directory) return RESULT_BAD_STATE;
  DirectoryCursor& cursor = *reader.directory;
  if (index < -1 || (index >= 0 && uint32_t(index) >= cursor.entryCount)) {
    return RESULT_BAD_ARGUMENTS;
  }
  if (index != -1 && index == reader.cachedIndex) {
    info = reader.cachedInfo;
    return RESULT_OK;
  }
  if (index == -1) {
    info = EntryInfo{};
    info.index = static_cast<int32_t>(cursor.entryCount);
    return RESULT_OK;
  }
  if (const ReaderStatus status = SeekEntry(&cursor, index); status != STATUS_OK) {
    return ResultFromStatus(ReaderStep::kWalk, status);
  }
  EntryInfo described;
  if (const ResultCode result = DescribeCurrent(cursor, cursor.entryNumber, described);
      result != RESULT_OK) {
    return result;
  }
  info = described;
  reader.cachedInfo = described;
  reader.cachedIndex = index;
  return RESULT_OK;
}

void MakeDirectories(const std::u16string* base, std::u16string_view path) {
  if (base != nullptr && platform::GetFileAttributes(*base) == platform::kInvalidFileAttributes) {
    platform::CreateDirectory(*base);
  }
  MakePathLevels(base, path);
}

ResultCode ExtractEntry(ArchiveReader& reader, int32_t index, const char16_t* pathText) {
  if (!reader.directory) return RESULT_BAD_STATE;
  DirectoryCursor& cursor = *reader.directory;
  if (index < 0 || uint32_t(index) >= cursor.entryCount || pathText == nullptr) {
    return RESULT_BAD_ARGUMENTS;
  }
  const std::u16string_view path = TerminatedView(pathText, platform::kMaxPath);
  if (path.size() > kMaxPathUnits) return RESULT_BAD_ARGUMENTS;
  const bool absolute = IsAbsolute(path);
  // A relative path stays below the base directory: no component may climb out of it.
  if (!absolute && HasParentStep(path)) return RESULT_BAD_ARGUMENTS;

  if (const ReaderStatus status = SeekEntry(&cursor, index); status != STATUS_OK) {
    return ResultFromStatus(ReaderStep::kWalk, status);
  }
  EntryInfo info;
  if (const ResultCode result = GetEntryInfo(reader, index, info); result != RESULT_OK) {
    return result;
  }

  const std::u16string* base = absolute ? nullptr : &reader.baseDirectory;
  if (info.attributes & platform::kAttributeDirectory) {
    MakeDirectories(base, path);
    return RESULT_OK;
  }
  const size_t split = path.find_last_of(u"/\\");
  const std::u16string_view directoryPart =
      split == std::u16string_view::npos ? std::u16string_view() : path.substr(0, split + 1);
  const std::u16string_view fileName = path.substr(directoryPart.size());
  std::u16string target = base != nullptr ? *base : std::u16string();
  target += directoryPart;
  target += fileName;
  if (target.size() > kMaxPathUnits) return RESULT_NO_FILE;
  MakeDirectories(base, directoryPart);

  std::optional<platform::File> file = platform::File::CreateForWriting(target, info.attributes);
  if (!file) return RESULT_NO_FILE;
  OpenEntryStream(&cursor);  // a failure shows as STATUS_BAD_CALL on the first read
  if (!reader.extractBuffer) {
    reader.extractBuffer.reset(new (std::nothrow) uint8_t[kExtractBufferSize]);
    if (!reader.extractBuffer) {
      CloseEntryStream(&cursor);
      return RESULT_CODEC_FAILED;
    }
  }
  ResultCode result = CopyEntryData(reader, *file, info);
  if (!file->Close() && result == RESULT_OK) result = RESULT_WRITE_FAILED;
  CloseEntryStream(&cursor);  // already closed after a complete copy; its status is dropped
  return result;
}

ResultCode CloseReader(ArchiveReader& reader) {
  if (reader.directory && reader.directory->stream) CloseEntryStream(reader.directory.get());
  reader.directory.reset();
  return RESULT_OK;
}

void ReleaseReader(std::unique_ptr<ArchiveReader> reader) {
  reader.reset();
}

}  // namespace quorvex
