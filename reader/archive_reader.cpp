#include "reader/archive_reader.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "reader/archive_source.h"
#include "reader/entry_stream.h"
#include "reader/write_behind.h"
#include "zipformat/records.h"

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

// 64-bit FNV-1a over the path's UTF-16 units: the same on every target, unlike std::hash.
uint64_t TargetDigest(std::u16string_view path) {
  uint64_t digest = 0xCBF29CE484222325ull;
  for (const char16_t unit : path) {
    digest = (digest ^ (unit & 0xFF)) * 0x100000001B3ull;
    digest = (digest ^ (unit >> 8)) * 0x100000001B3ull;
  }
  return digest;
}

ResultCode Fail(ArchiveReader& reader, ResultCode result, std::string reason) {
  reader.failureReason = std::move(reason);
  return result;
}

// A status from the layers below as a result, with the most precise reason they left.
ResultCode FailWith(ArchiveReader& reader, ReaderStep step, ReaderStatus status) {
  const DirectoryCursor* cursor = reader.directory.get();
  std::string reason = cursor != nullptr && !cursor->failureDetail.empty()
                           ? cursor->failureDetail
                           : std::string(ReasonFromStatus(step, status));
  return Fail(reader, ResultFromStatus(step, status), std::move(reason));
}

uint32_t Saturated32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

// Describes the cursor's current entry (index `index`) into `info`.
ResultCode DescribeCurrent(ArchiveReader& reader, int32_t index, EntryInfo& info, bool& lossy) {
  DirectoryCursor& cursor = *reader.directory;
  char storedName[kNameBufferSize];
  if (CopyStoredName(cursor, storedName, sizeof storedName) != STATUS_OK) {
    return Fail(reader, RESULT_BAD_LOCAL_HEADER, "the stored name is 260 bytes or longer");
  }
  if (const ReaderStatus status = CheckLocalHeader(&cursor); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kLocalHeader, status);
  }
  const CentralRecord& record = cursor.current;
  const DecodedName decoded =
      DecodeEntryName(cursor.storedName, (record.flags & zip::kFlagUtf8) != 0, cursor.centralExtra);
  const std::u16string_view clean = CleanEntryName(decoded.text);
  if (clean.size() > kMaxPathUnits) {
    return Fail(reader, RESULT_BAD_LOCAL_HEADER, "the Unicode name is 260 units or longer");
  }

  EntryInfo described;
  described.index = index;
  std::copy(clean.begin(), clean.end(), described.name);
  described.name[clean.size()] = 0;
  described.attributes = AttributesFromExternal(record.versionMadeBy, record.externalAttributes);
  // Several tools mark directories only by the name's final '/'.
  if (!decoded.text.empty() && decoded.text.back() == u'/') {
    described.attributes |= platform::kAttributeDirectory;
  }
  described.compressedSize = Saturated32(record.compressedSize);
  described.uncompressedSize = Saturated32(record.uncompressedSize);
  const platform::FileTime dosTime = FileTimeFromLocalDos(record.dosDateTime);
  described.accessTime = described.creationTime = described.modificationTime = dosTime;
  ApplyExtendedTimestamp(cursor.local->extra, described);
  info = described;
  lossy = decoded.lossy;
  return RESULT_OK;
}

ResultCode FailWrite(ArchiveReader& reader) {
  return Fail(reader, RESULT_WRITE_FAILED, "the extracted file cannot be written");
}

// Whether a large entry's reading and writing should overlap its decoding, on two more threads.
// That pays where decoding costs more per byte than moving the bytes: an entry compressed by an
// eighth or more (60 MB of text: about a tenth less time). Data that barely shrinks (stored
// blocks, JPEG) decodes about as fast as it is copied, and handing every block to another core
// then costs more than it saves (20 MB of random data: 31 ms against 21 ms in turn).
bool OverlapsDecoding(const CentralRecord& record) {
  return record.uncompressedSize > kExtractBufferSize && record.method != zip::kMethodStored &&
         record.compressedSize <= record.uncompressedSize - record.uncompressedSize / 8;
}

// Copies the current entry's data into `file`; the stream is open. Where OverlapsDecoding, the
// compressed bytes are read, and the blocks written, on other threads while the entry is decoded;
// an earlier block's failed write is reported before a later failure to read, as if each block
// were written before the next is read.
ResultCode CopyEntryData(ArchiveReader& reader, platform::File& file, const EntryInfo& info) {
  DirectoryCursor& cursor = *reader.directory;
  const bool large = cursor.current.uncompressedSize > kExtractBufferSize;
  const bool overlap = OverlapsDecoding(cursor.current);
  const uint32_t block = large ? kStreamBlockSize : kExtractBufferSize;
  WriteBehind output(file, reader.extractBuffer.get(), block,
                     overlap ? kExtractBufferSize / block : 1, overlap);
  // Stops before `output` finishes, on every return.
  const struct ReadAheadScope {
    DirectoryCursor* cursor;
    ~ReadAheadScope() { StopReadAhead(cursor); }
  } readAhead{overlap && StartReadAhead(&cursor) ? &cursor : nullptr};
  // The CRC-32 is taken where the blocks are written: on the writing thread, where there is one.
  DeferEntryCrc(&cursor);
  uint64_t delivered = 0;
  for (;;) {
    uint8_t* buffer = output.NextBlock();
    if (buffer == nullptr) return FailWrite(reader);
    const StreamRead read = ReadEntryStream(&cursor, buffer, block);
    if (read.status != STATUS_OK) {
      if (!output.Finish()) return FailWrite(reader);
      return FailWith(reader, ReaderStep::kEntryData, read.status);
    }
    if (read.count > 0) {
      output.Submit(read.count);
      delivered += read.count;
    }
    if (read.end) break;
    if (read.count == 0) {  // nothing came although data is missing
      if (!output.Finish()) return FailWrite(reader);
      return Fail(reader, RESULT_CODEC_FAILED, "the entry's data ends before its stated size");
    }
  }
  if (!output.Finish()) return FailWrite(reader);
  // The data ended: it must be all the entry states, and match its CRC-32.
  if (const ReaderStatus status = CloseEntryStream(&cursor, output.Crc()); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kEntryData, status);
  }
  if (delivered != cursor.current.uncompressedSize) {
    return Fail(reader, RESULT_CODEC_FAILED, "the data ends before its stated size");
  }
  file.SetTimes(info.creationTime, info.accessTime, info.modificationTime);
  return RESULT_OK;
}

// The levels of `path` below `base`, parents first. The base was made sure of by the caller, once.
// A trailing separator names the same directory as the path without it, so it is not looked up
// twice. With `refuseLinks`, a level that is a symbolic link stops the walk: false. Levels in
// `known` (when given) were made sure of earlier and are not looked up again; each level made sure
// of is added.
bool MakePathLevels(const std::u16string* base, std::u16string_view path, bool refuseLinks,
                    std::unordered_set<std::u16string>* known = nullptr) {
  while (path.size() > 1 && IsPathSeparator(path.back()))
    path.remove_suffix(1);
  if (path.empty()) return true;
  const size_t last = path.find_last_of(u"/\\");
  if (last != std::u16string_view::npos && last != 0 &&
      !MakePathLevels(base, path.substr(0, last), refuseLinks, known)) {
    return false;
  }
  std::u16string joined = base != nullptr ? *base : std::u16string();
  joined += path;
  if (joined.size() > kMaxPathUnits) return true;
  if (known != nullptr && known->contains(joined)) return true;
  if (refuseLinks && platform::IsSymbolicLink(joined)) return false;
  if (platform::GetFileAttributes(joined) == platform::kInvalidFileAttributes) {
    platform::CreateDirectory(joined);
  }
  if (known != nullptr) known->insert(std::move(joined));
  return true;
}

// Copies the open entry into `file`, gives it the entry's permissions and closes it.
ResultCode FillFile(ArchiveReader& reader, platform::File& file, const EntryInfo& info) {
  ResultCode result = CopyEntryData(reader, file, info);
  if (result == RESULT_OK) {
    const CentralRecord& record = reader.directory->current;
    const std::optional<uint32_t> unix =
        UnixPermissions(record.versionMadeBy, record.externalAttributes);
    constexpr uint32_t kDefaultPermissions = 0666, kWritePermissions = 0222;
    uint32_t permissions = unix.value_or(kDefaultPermissions);
    if (info.attributes & platform::kAttributeReadOnly) permissions &= ~kWritePermissions;
    if ((unix || permissions != kDefaultPermissions) && !file.SetPermissions(permissions)) {
      result = Fail(reader, RESULT_WRITE_FAILED, "the file's permissions cannot be set");
    }
  }
  if (!file.Close() && result == RESULT_OK) result = FailWrite(reader);
  return result;
}

// Writes the open entry to a temporary file beside `target` and renames it into place once the
// data is complete and checked; on any failure the temporary file goes and `target` stays.
ResultCode WriteInPlace(ArchiveReader& reader, const std::u16string& target,
                        const EntryInfo& info) {
  std::u16string temporaryPath;
  std::optional<platform::File> file = platform::File::CreateTemporaryBeside(target, temporaryPath);
  if (!file) return Fail(reader, RESULT_NO_FILE, "the output file cannot be created");
  ResultCode result = FillFile(reader, *file, info);
  if (result == RESULT_OK && !platform::ReplaceFile(temporaryPath, target)) {
    result = Fail(reader, RESULT_NO_FILE, "the extracted file cannot be put in place");
  }
  if (result != RESULT_OK) platform::RemoveFile(temporaryPath);
  return result;
}

// Checks what stands at an existing `target`: a link is replaced, never followed; a directory,
// a read-only file or the archive being read is not replaced.
ResultCode CheckExistingTarget(ArchiveReader& reader, const std::u16string& target) {
  const uint32_t existing = platform::GetFileAttributes(target);
  if (existing == platform::kInvalidFileAttributes || platform::IsSymbolicLink(target)) {
    return RESULT_OK;
  }
  if (existing & (platform::kAttributeReadOnly | platform::kAttributeDirectory)) {
    return Fail(reader, RESULT_NO_FILE,
                (existing & platform::kAttributeDirectory) ? "a directory is in the way"
                                                           : "the existing file is read-only");
  }
  if (reader.archiveIdentity && platform::GetFileIdentity(target) == reader.archiveIdentity) {
    return Fail(reader, RESULT_NO_FILE, "the target is the archive being read");
  }
  return RESULT_OK;
}

// Writes the open entry to `target`. Where nothing is there yet (the usual case), the file is
// created under its own name, exclusively and never through a link, and removed again if the
// entry fails: nothing the user had is at stake, and a rename per file is saved. Where something
// is there, it is checked and replaced only by a complete, checked file.
ResultCode WriteEntryFile(ArchiveReader& reader, const std::u16string& target,
                          const EntryInfo& info) {
  bool exists = false;
  if (std::optional<platform::File> file = platform::File::CreateNew(target, exists)) {
    const ResultCode result = FillFile(reader, *file, info);
    if (result != RESULT_OK) platform::RemoveFile(target);
    return result;
  }
  if (!exists) return Fail(reader, RESULT_NO_FILE, "the output file cannot be created");
  if (const ResultCode result = CheckExistingTarget(reader, target); result != RESULT_OK) {
    return result;
  }
  return WriteInPlace(reader, target, info);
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
  if (!source) return Fail(reader, RESULT_NO_FILE, "the archive cannot be opened");
  std::optional<ArchiveSource> entrySource = OpenSource(archivePath);
  if (!entrySource) return Fail(reader, RESULT_NO_FILE, "the archive cannot be opened");
  if (const std::optional<platform::FileInformation> about = source->file.GetInformation()) {
    reader.archiveIdentity = about->identity;
  }
  std::string reason;
  reader.directory = OpenDirectory(std::move(*source), std::move(*entrySource), reason);
  if (!reader.directory) return Fail(reader, RESULT_NO_FILE, std::move(reason));
  reader.failureReason.clear();
  return RESULT_OK;
}

ResultCode GetEntryInfo(ArchiveReader& reader, int32_t index, EntryInfo& info) {
  reader.failureReason.clear();
  if (!reader.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  DirectoryCursor& cursor = *reader.directory;
  cursor.failureDetail.clear();
  if (index < -1 || (index >= 0 && uint32_t(index) >= cursor.entryCount)) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "no entry has this index");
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
    return FailWith(reader, ReaderStep::kWalk, status);
  }
  EntryInfo described;
  bool lossy = false;
  if (const ResultCode result = DescribeCurrent(reader, cursor.entryNumber, described, lossy);
      result != RESULT_OK) {
    return result;
  }
  info = described;
  reader.cachedInfo = described;
  reader.cachedIndex = index;
  reader.cachedLossy = lossy;
  return RESULT_OK;
}

void MakeDirectories(const std::u16string* base, std::u16string_view path) {
  if (base != nullptr && platform::GetFileAttributes(*base) == platform::kInvalidFileAttributes) {
    platform::CreateDirectory(*base);
  }
  MakePathLevels(base, path, false);
}

ResultCode ExtractEntry(ArchiveReader& reader, int32_t index, const char16_t* pathText) {
  reader.failureReason.clear();
  if (!reader.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  DirectoryCursor& cursor = *reader.directory;
  if (index < 0 || uint32_t(index) >= cursor.entryCount || pathText == nullptr) {
    return Fail(reader, RESULT_BAD_ARGUMENTS,
                pathText == nullptr ? "no path" : "no entry has this index");
  }
  const std::u16string_view path = TerminatedView(pathText, platform::kMaxPath);
  if (path.size() > kMaxPathUnits) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "the path is 260 units or longer");
  }
  const bool absolute = IsAbsolute(path);
  // A relative path stays below the base directory: no component may climb out of it.
  if (!absolute && HasParentStep(path)) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "the path climbs out of the base directory");
  }

  cursor.failureDetail.clear();
  if (const ReaderStatus status = SeekEntry(&cursor, index); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kWalk, status);
  }
  EntryInfo info;
  if (const ResultCode result = GetEntryInfo(reader, index, info); result != RESULT_OK) {
    return result;
  }

  // Below the base directory nothing is reached through a symbolic link; a path given as it
  // stands is the caller's own.
  const std::u16string* base = absolute ? nullptr : &reader.baseDirectory;
  const bool refuseLinks = !absolute;
  if (info.attributes & platform::kAttributeDirectory) {
    MakeDirectories(base, {});
    if (!MakePathLevels(base, path, refuseLinks)) {
      return Fail(reader, RESULT_NO_FILE, "a directory on the way is a symbolic link");
    }
    return RESULT_OK;
  }
  const size_t split = path.find_last_of(u"/\\");
  const std::u16string_view directoryPart =
      split == std::u16string_view::npos ? std::u16string_view() : path.substr(0, split + 1);
  std::u16string target = base != nullptr ? *base : std::u16string();
  target += path;
  if (target.size() > kMaxPathUnits) {
    return Fail(reader, RESULT_NO_FILE, "the target path is 260 units or longer");
  }
  // A name that is the same text as an earlier one only because undecodable bytes were replaced
  // belongs to a different file: it must not replace that one.
  const uint64_t digest = TargetDigest(target);
  if (reader.lossyTargets.Contains(digest) ||
      (reader.cachedLossy && reader.writtenTargets.Contains(digest))) {
    return Fail(reader, RESULT_NO_FILE,
                "the name is the same as an earlier entry's once undecodable bytes are replaced");
  }
  // The stream opens (and an encrypted entry's password is checked) before anything is created.
  if (const ReaderStatus status = OpenEntryStream(&cursor); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kEntryData, status);
  }
  if (!reader.extractBuffer) {
    reader.extractBuffer.reset(new (std::nothrow) uint8_t[kExtractBufferSize]);
    if (!reader.extractBuffer) {
      CloseEntryStream(&cursor);
      return Fail(reader, RESULT_CODEC_FAILED, "out of memory");
    }
  }
  if (base == nullptr || !reader.knownDirectories.contains(*base)) {
    MakeDirectories(base, {});
    if (base != nullptr) reader.knownDirectories.insert(*base);
  }
  if (!MakePathLevels(base, directoryPart, refuseLinks, &reader.knownDirectories)) {
    CloseEntryStream(&cursor);
    return Fail(reader, RESULT_NO_FILE, "a directory on the way is a symbolic link");
  }
  const ResultCode result = WriteEntryFile(reader, target, info);
  if (cursor.stream) CloseEntryStream(&cursor);  // closed already after a complete copy
  if (result == RESULT_OK && (!reader.writtenTargets.Insert(digest) ||
                              (reader.cachedLossy && !reader.lossyTargets.Insert(digest)))) {
    return Fail(reader, RESULT_CODEC_FAILED, "out of memory");
  }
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
