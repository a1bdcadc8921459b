#include "reader/archive_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/failure_reason.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/archive_source.h"
#include "reader/chunked_inflate.h"
#include "reader/entry_stream.h"
#include "reader/methods.h"
#include "reader/write_behind.h"
#include "zipformat/chunk_table.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// 64-bit FNV-1a over the path's native code units: the same on every target, unlike std::hash.
uint64_t TargetDigest(const fs::path& path) {
  uint64_t digest = 0xCBF29CE484222325ull;
  for (const auto unit : path.native()) {
    const auto value = static_cast<uint32_t>(unit);
    for (size_t byte = 0; byte < sizeof unit; ++byte)
      digest = (digest ^ ((value >> (8 * byte)) & 0xFF)) * 0x100000001B3ull;
  }
  return digest;
}

ResultCode Fail(ArchiveReader& reader, ResultCode result, std::string reason) {
  reader.failure = {result, std::move(reason)};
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

// Describes the cursor's current entry (index `index`) into `details`.
ResultCode DescribeCurrent(ArchiveReader& reader, uint64_t index, EntryDetails& details) {
  DirectoryCursor& cursor = *reader.directory;
  if (const ReaderStatus status = CheckLocalHeader(&cursor); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kLocalHeader, status);
  }
  const CentralRecord& record = cursor.current;
  platform::CodePage* page =
      reader.chosenNameEncoding ? reader.chosenNameEncoding->page.get() : nullptr;
  DecodedName decoded = DecodeEntryName(cursor.storedName, (record.flags & zip::kFlagUtf8) != 0,
                                        cursor.centralExtra, page);
  EntryDetails described;
  described.index = index;
  described.name = std::string(CleanEntryName(decoded.text));
  described.storedName = std::move(decoded.text);
  described.storedNameBytes = cursor.storedName.size();
  described.lossy = decoded.lossy;
  described.attributes = AttributesFromExternal(record.versionMadeBy, record.externalAttributes);
  // Several tools mark directories only by the name's final '/'.
  if (!described.storedName.empty() && described.storedName.back() == '/') {
    described.attributes |= platform::kAttributeDirectory;
  }
  described.compressedSize = record.compressedSize;
  described.uncompressedSize = record.uncompressedSize;
  const LocalHeader& local = *cursor.local;
  described.method = local.dataMethod;
  described.crc = record.crc;
  if (local.aes) {
    constexpr std::array<EncryptionScheme, 3> kByStrength{
        EncryptionScheme::kAes128, EncryptionScheme::kAes192, EncryptionScheme::kAes256};
    described.encryption = kByStrength[local.aes->strength - zip::aes_extra::kStrength128];
    described.aesVersion = local.aes->vendorVersion;
  } else if (record.flags & zip::kFlagEncrypted) {
    described.encryption = EncryptionScheme::kTraditional;
  }
  described.flags = record.flags;
  described.versionMadeBy = record.versionMadeBy;
  described.externalAttributes = record.externalAttributes;
  const platform::FileTime dosTime = FileTimeFromLocalDos(record.dosDateTime);
  described.times = {dosTime, dosTime, dosTime};
  ApplyExtendedTimestamp(cursor.local->extra, described.times);
  if (record.commentLength != 0) {
    described.comment =
        DecodeComment(ReadEntryComment(cursor), (record.flags & zip::kFlagUtf8) != 0);
  }
  described.ntfsTimes = NtfsTimes(cursor.local->extra);
  if (!described.ntfsTimes) described.ntfsTimes = NtfsTimes(cursor.centralExtra);
  if (described.ntfsTimes) KeepRecordedTimes(*described.ntfsTimes, described.times);
  described.owner = UnixOwnerFromExtra(cursor.local->extra);
  if (!described.owner) described.owner = UnixOwnerFromExtra(cursor.centralExtra);
  details = std::move(described);
  return RESULT_OK;
}

// A file or folder of the extraction could not be created, for the reason the platform noted.
ResultCode FailCreating(ArchiveReader& reader) {
  return Fail(reader, RESULT_NO_FILE,
              platform::WithFailureReason("the output file cannot be created"));
}

ResultCode FailWrite(ArchiveReader& reader) {
  return Fail(reader, RESULT_WRITE_FAILED, "the extracted file cannot be written");
}

// Whether a large entry's reading and writing should overlap its decoding, on two more threads.
// That pays where decoding costs more per byte than moving the bytes: an entry compressed by an
// eighth or more. Data that barely shrinks (stored blocks, JPEG) decodes about as fast as it is
// copied, and handing every block to another core then costs more than it saves.
bool OverlapsDecoding(const CentralRecord& record) {
  return record.uncompressedSize > kExtractBufferSize && record.method != zip::kMethodStored &&
         record.compressedSize <= record.uncompressedSize - record.uncompressedSize / 8;
}

// Copies the current entry's data into `file`; the stream is open. Where OverlapsDecoding, the
// compressed bytes are read, and the blocks written, on other threads while the entry is decoded;
// an earlier block's failed write is reported before a later failure to read, as if each block
// were written before the next is read.
// The entry's stream gave nothing although its stated size is not reached.
ResultCode FailDataEndsEarly(ArchiveReader& reader) {
  return Fail(reader, RESULT_CODEC_FAILED, "the entry's data ends before its stated size");
}

// After the stream's end (`closed`: what closing it said, its CRC-32 check included), the data
// must be all that the entry states.
ResultCode CheckEntryEnd(ArchiveReader& reader, ReaderStatus closed, uint64_t delivered) {
  if (closed != STATUS_OK) return FailWith(reader, ReaderStep::kEntryData, closed);
  if (delivered != reader.directory->current.uncompressedSize) {
    return Fail(reader, RESULT_CODEC_FAILED, "the data ends before its stated size");
  }
  return RESULT_OK;
}

// The current entry as chunks to inflate apart, when it was deflated in chunks and its table
// agrees with it. The helpers open the archive by its path, so an archive not read from its own
// file alone (a split set, memory, a caller's source) is read as one stream.
std::optional<ChunkedEntry> ChunkedEntryOf(const ArchiveReader& reader) {
  const DirectoryCursor& cursor = *reader.directory;
  const CentralRecord& record = cursor.current;
  if (!reader.chunkHelpers || record.method != zip::kMethodDeflated ||
      (record.flags & zip::kFlagEncrypted) != 0 || !cursor.local || cursor.entrySource.bytes) {
    return std::nullopt;
  }
  std::optional<zip::chunk_table::Layout> layout =
      zip::chunk_table::Find(cursor.centralExtra, record.compressedSize, record.uncompressedSize);
  if (!layout) return std::nullopt;
  return ChunkedEntry{reader.archivePath,
                      reader.archiveIdentity,
                      cursor.bytesBefore + cursor.local->dataStart,
                      record.uncompressedSize,
                      record.crc,
                      std::move(*layout)};
}

ResultCode CopyEntryData(ArchiveReader& reader, platform::File& file, const EntryTimes& times) {
  DirectoryCursor& cursor = *reader.directory;
  if (const std::optional<ChunkedEntry> chunked = ChunkedEntryOf(reader)) {
    switch (InflateChunks(*chunked, file, *reader.chunkHelpers)) {
      case ChunkedOutcome::kDone:
        CloseEntryStream(&cursor);  // nothing of it was read: it checks nothing
        file.SetTimes(times.creationTime, times.accessTime, times.modificationTime);
        return RESULT_OK;
      case ChunkedOutcome::kWriteFailed:
        return FailWrite(reader);
      case ChunkedOutcome::kNotAsChunks:
        // The table does not describe the data: the stream decides, from a file emptied again.
        if (!file.Truncate(0)) return FailWrite(reader);
        break;
    }
  }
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
      if (reader.rules.progress && !reader.rules.progress(delivered)) {
        output.Finish();
        reader.stopped = true;
        return Fail(reader, RESULT_CODEC_FAILED, "the extraction was stopped");
      }
    }
    if (read.end) break;
    if (read.count == 0) {  // nothing came although data is missing
      if (!output.Finish()) return FailWrite(reader);
      return FailDataEndsEarly(reader);
    }
  }
  if (!output.Finish()) return FailWrite(reader);
  if (const ResultCode ended =
          CheckEntryEnd(reader, CloseEntryStream(&cursor, output.Crc()), delivered);
      ended != RESULT_OK) {
    return ended;
  }
  file.SetTimes(times.creationTime, times.accessTime, times.modificationTime);
  return RESULT_OK;
}

// Writes what `reader.pushedContent` hands over into `file`: the content of an entry that no open
// archive holds, checked by whoever pushes it.
ResultCode PushEntryData(ArchiveReader& reader, platform::File& file, const EntryTimes& times) {
  bool writeFailed = false;
  const EntrySink write = [&](std::span<const uint8_t> piece) {
    const platform::Transfer written =
        file.Write(piece.data(), static_cast<uint32_t>(piece.size()));
    writeFailed = !written.ok || written.count != piece.size();
    return !writeFailed;
  };
  Failure failure;
  const ResultCode pushed = (*reader.pushedContent)(write, failure);
  if (writeFailed) return FailWrite(reader);
  if (pushed != RESULT_OK) return Fail(reader, pushed, std::move(failure.detail));
  file.SetTimes(times.creationTime, times.accessTime, times.modificationTime);
  return RESULT_OK;
}

// Makes sure of `directory`: creates it when nothing is there. With `refuseLinks`, a directory
// that is a symbolic link stops the walk: false.
bool MakeLevel(const fs::path& directory, bool refuseLinks) {
  if (refuseLinks && platform::IsSymbolicLink(directory)) return false;
  if (platform::GetPathKind(directory) == platform::PathKind::kNothing) {
    platform::CreateDirectory(directory);
  }
  return true;
}

// The levels of `path` below `base`, parents first. A trailing separator names the same directory
// as the path without it.
bool MakePathLevels(const fs::path& base, const fs::path& path, bool refuseLinks) {
  fs::path level = base;
  for (const fs::path& component : path) {
    if (component.empty()) continue;  // the trailing separator
    level /= component;
    if (component == component.root_path()) continue;  // an absolute path's root exists
    if (!MakeLevel(level, refuseLinks)) return false;
  }
  return true;
}

// The buffer entries are read through, made at the first use; null when there is no memory.
uint8_t* ExtractBuffer(ArchiveReader& reader) {
  if (!reader.extractBuffer) {
    reader.extractBuffer.reset(new (std::nothrow) uint8_t[kExtractBufferSize]);
  }
  return reader.extractBuffer.get();
}

// A path the caller gives as it stands, not below the base directory.
bool IsAbsolute(const fs::path& path) {
  return path.has_root_directory() || path.has_root_name();
}

bool HasParentComponent(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
}

// The times extraction gives what it makes of `details`.
const EntryTimes& TimesToRestore(const ArchiveReader& reader, const EntryDetails& details) {
  return reader.rules.ntfsTimes ? details.RestoredTimes() : details.times;
}

// How the rules set permission bits.
platform::PermissionRule PermissionRuleOf(const ExtractionRules& rules) {
  if (!rules.exactPermissions) return platform::PermissionRule::kLessCreationMask;
  return rules.specialModeBits ? platform::PermissionRule::kExactWithSpecialBits
                               : platform::PermissionRule::kExact;
}

// The owner the rules give what is made of `details`, if any.
std::optional<std::pair<uint32_t, uint32_t>> OwnerToRestore(const ArchiveReader& reader,
                                                            const EntryDetails& details) {
  if (!reader.rules.owners || !details.owner) return std::nullopt;
  return std::pair{details.owner->user, details.owner->group};
}

// Copies the open entry into `file` and gives it the entry's owner (where the rules say) and
// permissions; placing (or discarding) it is the caller's. The owner goes first: giving a file
// away clears setuid and setgid.
ResultCode FillFile(ArchiveReader& reader, platform::File& file, const EntryDetails& details) {
  ResultCode result = reader.pushedContent != nullptr
                          ? PushEntryData(reader, file, TimesToRestore(reader, details))
                          : CopyEntryData(reader, file, TimesToRestore(reader, details));
  if (const auto owner = OwnerToRestore(reader, details); owner && result == RESULT_OK) {
    if (!file.SetOwner(owner->first, owner->second)) {
      result = Fail(reader, RESULT_WRITE_FAILED, "the file's owner cannot be set");
    }
  }
  if (result == RESULT_OK) {
    const std::optional<uint32_t> unix =
        UnixModeBits(details.versionMadeBy, details.externalAttributes);
    constexpr uint32_t kDefaultPermissions = 0666, kWritePermissions = 0222;
    uint32_t permissions = unix.value_or(kDefaultPermissions);
    if (details.attributes & platform::kAttributeReadOnly) permissions &= ~kWritePermissions;
    if ((unix || permissions != kDefaultPermissions) &&
        !file.SetPermissions(permissions, PermissionRuleOf(reader.rules))) {
      result = Fail(reader, RESULT_WRITE_FAILED, "the file's permissions cannot be set");
    }
  }
  return result;
}

// Gives a complete file its name; with `replace`, over what stands there.
ResultCode PlaceFile(ArchiveReader& reader, platform::UnfinishedFile& file, bool replace,
                     bool& exists) {
  exists = false;
  switch (file.Place(replace)) {
    case platform::UnfinishedFile::Placed::kPlaced:
      return RESULT_OK;
    case platform::UnfinishedFile::Placed::kExists:
      exists = true;
      return RESULT_OK;
    case platform::UnfinishedFile::Placed::kFailed:
      break;
  }
  return Fail(reader, RESULT_WRITE_FAILED, "the extracted file cannot be put in place");
}

// Checks what stands at an existing target: a link is replaced, never followed; a directory, a
// read-only file or the archive being read is not replaced.
ResultCode CheckExistingTarget(ArchiveReader& reader,
                               const std::optional<platform::FileInformation>& about) {
  if (!about || about->symbolicLink) return RESULT_OK;
  const uint32_t existing = about->attributes;
  if (existing & (platform::kAttributeReadOnly | platform::kAttributeDirectory)) {
    return Fail(reader, RESULT_NO_FILE,
                (existing & platform::kAttributeDirectory) ? "a directory is in the way"
                                                           : "the existing file is read-only");
  }
  if (reader.archiveIdentity && about->identity == *reader.archiveIdentity) {
    return Fail(reader, RESULT_NO_FILE, "the target is the archive being read");
  }
  return RESULT_OK;
}

ResultCode CheckExistingTarget(ArchiveReader& reader, const platform::Directory& folder,
                               const platform::Directory::Name& name) {
  return CheckExistingTarget(reader, folder.Describe(name));
}

// Writes the open entry to `name` in `folder`, never through a link. The file takes its name
// only once its data is complete and checked (on Linux it has none until then, so even a killed
// process leaves nothing); a failed entry leaves nothing behind. Where the file system cannot
// make unnamed files, a new file is written under its own name, exclusively, and removed again
// on failure, saving a rename per file. Where something is at the name (found before or after
// the data), it is checked and replaced, in one step, only by the complete file.
//
// Files tend to come as a whole copy is there or none is: once a file had something at its name,
// the next one asks first (one description) and, where something is there too, goes straight to
// the replacing file instead of learning it from a name refused after the data. What stands there
// is judged after the data either way, so an entry fails for the same reason on both ways.
ResultCode WriteEntryFile(ArchiveReader& reader, const platform::Directory& folder,
                          const platform::Directory::Name& name, const EntryDetails& details) {
  std::optional<platform::FileInformation> existing;
  if (reader.lastTargetExisted) existing = folder.Describe(name);
  reader.lastTargetExisted = existing.has_value();
  bool exists = false;
  std::optional<platform::UnfinishedFile> file;
  if (!existing) {
    file = folder.CreateUnfinished(name, platform::UnfinishedFile::Target::kNew, exists);
    if (file) {
      ResultCode result = FillFile(reader, file->file(), details);
      if (result == RESULT_OK) result = PlaceFile(reader, *file, false, exists);
      if (result != RESULT_OK || !exists) return result;
    } else if (!exists) {
      return FailCreating(reader);
    }
    reader.lastTargetExisted = true;
    if (const ResultCode result = CheckExistingTarget(reader, folder, name); result != RESULT_OK) {
      return result;
    }
  }
  if (!file) {
    file = folder.CreateUnfinished(name, platform::UnfinishedFile::Target::kReplace, exists);
    if (!file) return FailCreating(reader);
    if (const ResultCode result = FillFile(reader, file->file(), details); result != RESULT_OK) {
      return result;
    }
    if (existing) {
      if (const ResultCode result = CheckExistingTarget(reader, existing); result != RESULT_OK) {
        return result;
      }
    }
  }
  return PlaceFile(reader, *file, true, exists);
}

// The folder `relative` below `base` (an absolute `relative` with `base` empty: the caller's own
// path, links followed), made where missing. Below the base, every level is opened through the one
// above it and none through a link, so whatever is swapped in meanwhile, nothing lands outside.
// The folders opened last stay open in `reader.knownDirectories`; none when the folder cannot be
// had, with `child` saying why.
const platform::Directory* OpenFolder(ArchiveReader& reader, const fs::path& base,
                                      const fs::path& relative, platform::Directory::Child& child) {
  child = platform::Directory::Child::kNotDirectory;
  fs::path key = base / relative;
  if (!key.has_filename()) key = key.parent_path();  // the trailing separator
  std::vector<KnownDirectory>& known = reader.knownDirectories;
  const auto hit = std::find_if(known.begin(), known.end(),
                                [&](const KnownDirectory& k) { return k.path == key.native(); });
  if (hit != known.end()) {
    std::rotate(known.begin(), hit, hit + 1);
    child = platform::Directory::Child::kOpened;
    return &known.front().folder;
  }
  std::optional<platform::Directory> opened;
  if (base.empty()) {
    MakePathLevels({}, relative, false);
    opened = platform::Directory::Open(key);
  } else {
    // The base is the caller's own path, opened once and kept: a later swap of it is theirs.
    if (!reader.openBase || reader.openBase->path != base.native()) {
      reader.openBase.reset();
      MakeDirectories(base, {});
      std::optional<platform::Directory> top = platform::Directory::Open(base);
      if (!top) return nullptr;
      reader.openBase.emplace(KnownDirectory{base.native(), std::move(*top)});
    }
    opened = reader.openBase->folder.OpenPath(relative, child);
  }
  if (!opened) return nullptr;
  child = platform::Directory::Child::kOpened;
  if (reader.knownDirectoryLimit == 0) {
    reader.knownDirectoryLimit = std::clamp(platform::OpenFileLimit() / (4 * kJobsWithinTheLimit),
                                            kFewestKnownDirectories, kMostKnownDirectories);
  }
  if (known.size() >= reader.knownDirectoryLimit) known.pop_back();
  known.insert(known.begin(), KnownDirectory{key.native(), std::move(*opened)});
  return &known.front().folder;
}

// Why OpenFolder gave no folder, as a failure.
ResultCode FailFolder(ArchiveReader& reader, platform::Directory::Child child) {
  return child == platform::Directory::Child::kLink
             ? Fail(reader, RESULT_NO_FILE, "a directory on the way is a symbolic link")
             : FailCreating(reader);
}

// A sink that gathers a link's target into `target`, refusing more than kLongestLinkTarget bytes
// (`tooLong` then set).
EntrySink LinkTargetSink(std::string& target, bool& tooLong) {
  target.clear();
  tooLong = false;
  return [&target, &tooLong](std::span<const uint8_t> piece) {
    tooLong = target.size() + piece.size() > kLongestLinkTarget;
    if (!tooLong) target.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return !tooLong;
  };
}

// Whether a link's target as read (whole, unless `tooLong`) can be a link's.
ResultCode CheckLinkTarget(ArchiveReader& reader, const std::string& target, bool tooLong) {
  if (tooLong) return Fail(reader, RESULT_NO_FILE, "the link's target is longer than a path");
  if (target.empty() || target.find('\0') != std::string::npos) {
    return Fail(reader, RESULT_NO_FILE, "the link's target is empty or holds a NUL byte");
  }
  return RESULT_OK;
}

// The target that entry `index`, a symbolic link, holds: its data, read whole and checked.
ResultCode ReadLinkTarget(ArchiveReader& reader, uint64_t index, std::string& target) {
  bool tooLong = false;
  bool stopped = false;
  const ResultCode read = ReadEntry(reader, index, LinkTargetSink(target, tooLong), stopped);
  if (read != RESULT_OK) return read;
  return CheckLinkTarget(reader, target, tooLong);
}

// Makes a symbolic link to `target` for the entry `details` describes, at `path` below `base` (an
// absolute `path` with `base` empty: then the link may not lead out of its own folder). Nothing
// is made unless its target is safe or the rules allow any; a link, a file or nothing at the name
// is replaced, a directory is not.
ResultCode MakeLink(ArchiveReader& reader, const fs::path& base, const fs::path& path,
                    const EntryDetails& details, const std::string& target) {
  if (!reader.rules.allowUnsafeLinks) {
    if (HasControlCharacter(details.name)) {
      return Fail(reader, RESULT_NO_FILE,
                  "the link's name holds a control character; the link is not made");
    }
    const LinkEntries none;
    const std::string linkPath =
        LandingKey((base.empty() ? path.filename() : path).generic_string());
    if (const std::optional<std::string> unsafe =
            UnsafeLinkReason(linkPath, target, reader.rules.links ? *reader.rules.links : none)) {
      return Fail(reader, RESULT_NO_FILE, *unsafe + "; the link is not made");
    }
  }
  platform::Directory::Child child;
  const platform::Directory* folder = OpenFolder(reader, base, path.parent_path(), child);
  if (folder == nullptr) return FailFolder(reader, child);
  const platform::Directory::Name name = path.filename().native();
  if (bool exists = false; !folder->CreateLink(name, target, exists)) {
    if (!exists) return Fail(reader, RESULT_NO_FILE, "the link cannot be made");
    if (const ResultCode checked = CheckExistingTarget(reader, *folder, name);
        checked != RESULT_OK) {
      return checked;
    }
    if (!folder->ReplaceWithLink(name, target)) {
      return Fail(reader, RESULT_NO_FILE, "the link cannot be put in place");
    }
  }
  const EntryTimes& times = TimesToRestore(reader, details);
  platform::Directory::Metadata metadata;
  metadata.creationTime = times.creationTime;
  metadata.lastAccessTime = times.accessTime;
  metadata.lastWriteTime = times.modificationTime;
  metadata.owner = OwnerToRestore(reader, details);
  if (!folder->SetLinkMetadata(name, metadata)) {
    return Fail(reader, RESULT_WRITE_FAILED, "the link's times or owner cannot be set");
  }
  return RESULT_OK;
}

// Makes entry `index`, a symbolic link, at `path` below `base`, as MakeLink does.
ResultCode ExtractLink(ArchiveReader& reader, uint64_t index, const fs::path& base,
                       const fs::path& path, const EntryDetails& details) {
  std::string target;
  if (const ResultCode read = ReadLinkTarget(reader, index, target); read != RESULT_OK) {
    return read;
  }
  return MakeLink(reader, base, path, details, target);
}

// Makes the directory of a directory entry at `path` below `base`.
ResultCode MakeDirectoryEntry(ArchiveReader& reader, const fs::path& base, const fs::path& path) {
  platform::Directory::Child child;
  // Whatever else keeps the folder from being made shows when a file is created in it.
  if (!OpenFolder(reader, base, path, child) && child == platform::Directory::Child::kLink) {
    return Fail(reader, RESULT_NO_FILE, "a directory on the way is a symbolic link");
  }
  // A file that an earlier entry (or the user) left at the directory's name keeps it from being
  // made: the entry is lost unless that is reported.
  fs::path made = base / path;
  if (!made.has_filename()) made = made.parent_path();  // the name's trailing separator
  if (const platform::PathKind kind = platform::GetPathKind(made);
      kind == platform::PathKind::kRegularFile || kind == platform::PathKind::kOther) {
    return Fail(reader, RESULT_NO_FILE, "a file is in the way of the directory");
  }
  return RESULT_OK;
}

// A name that is the same text as an earlier one only because undecodable bytes were replaced
// belongs to a different file: it must not replace that one.
ResultCode CheckNameClash(ArchiveReader& reader, const EntryDetails& details, uint64_t digest) {
  if (reader.lossyTargets.Contains(digest) ||
      (details.lossy && reader.writtenTargets.Contains(digest))) {
    return Fail(reader, RESULT_NO_FILE,
                "the name is the same as an earlier entry's once undecodable bytes are replaced");
  }
  return RESULT_OK;
}

// Remembers a file written (`result` RESULT_OK) for the clash check of later entries.
ResultCode RememberTarget(ArchiveReader& reader, const EntryDetails& details, uint64_t digest,
                          ResultCode result) {
  if (result == RESULT_OK && (!reader.writtenTargets.Insert(digest) ||
                              (details.lossy && !reader.lossyTargets.Insert(digest)))) {
    return Fail(reader, RESULT_CODEC_FAILED, "out of memory");
  }
  return result;
}

}  // namespace

std::unique_ptr<ArchiveReader> CreateReader() {
  return std::make_unique<ArchiveReader>();
}

// The first disk of a `zip -s` set that is not among `set`'s parts, by the disk number of the end
// record that `source` ends with; none when all are there (or it is no such set).
std::optional<fs::path> MissingDisk(ArchiveSource& source, const PartSet& set) {
  const std::optional<uint64_t> end = FindEndRecord(source);
  std::array<uint8_t, zip::end_record::kFixedSize> record;
  if (!end || PositionSource(source, *end) != STATUS_OK ||
      ReadExactly(source, record) != STATUS_OK) {
    return std::nullopt;
  }
  const auto lastDisk =
      zip::LoadField(record, zip::end_record::kFields[zip::end_record::kDiskNumber]);
  const auto found = static_cast<uint32_t>(set.diskNumbered ? set.parts.size() : 1);
  if (lastDisk == zip::kZip64Marker16 || lastDisk + 1 <= found) return std::nullopt;
  return set.DiskPath(found - 1, lastDisk + 1);
}

// Opens the archive's two sources and learns its identity: over `reader.archiveBytes` when it is
// set, else on the file at `archivePath` (over all its parts, for a split archive when the reader
// looks for them).
ResultCode OpenSources(ArchiveReader& reader, const fs::path& archivePath,
                       std::optional<ArchiveSource>& source,
                       std::optional<ArchiveSource>& entrySource) {
  reader.archiveIdentity.reset();
  reader.missingPart.reset();
  if (reader.archiveBytes) {
    source = OpenSource(reader.archiveBytes);
    entrySource = OpenSource(reader.archiveBytes);
    return RESULT_OK;
  }
  const auto failMissing = [&reader](const fs::path& part) {
    reader.missingPart = part;
    return Fail(reader, RESULT_NO_FILE,
                "part \"" + platform::Utf8FromPath(part) + "\" of the split archive is missing");
  };
  PartSet set{{archivePath}, false, {}};
  if (reader.readsSplitSets) {
    set = FindParts(archivePath);
    if (!set.missing.empty()) return failMissing(set.missing);
  }
  const bool split = set.parts.size() > 1;
  source = split ? OpenSplitSource(archivePath, set) : OpenSource(archivePath);
  if (source) entrySource = split ? OpenSplitSource(archivePath, set) : OpenSource(archivePath);
  if (!source || !entrySource) {
    return Fail(reader, RESULT_NO_FILE, std::string(kArchiveCannotBeOpened));
  }
  if (reader.readsSplitSets) {
    if (const std::optional<fs::path> missing = MissingDisk(*source, set)) {
      return failMissing(*missing);
    }
  }
  if (const std::optional<platform::FileInformation> about = source->file->GetInformation()) {
    reader.archiveIdentity = about->identity;
  }
  return RESULT_OK;
}

// Opens the sources and reads the directory; `reader.archiveBytes` is set for an archive of bytes.
ResultCode OpenNewArchive(ArchiveReader& reader, const fs::path& archivePath,
                          const fs::path& baseDirectory) {
  reader.failure = {};
  if (reader.directory) return Fail(reader, RESULT_BAD_STATE, "an archive is already open");
  if (baseDirectory.empty()) return Fail(reader, RESULT_BAD_ARGUMENTS, "no base directory");
  reader.archivePath = archivePath;
  reader.baseDirectory = baseDirectory;
  std::optional<ArchiveSource> source, entrySource;
  if (const ResultCode opened = OpenSources(reader, archivePath, source, entrySource);
      opened != RESULT_OK) {
    return opened;
  }
  Failure failure;
  reader.directory = OpenDirectory(std::move(*source), std::move(*entrySource), failure);
  if (!reader.directory) return Fail(reader, failure.code, std::move(failure.detail));
  reader.failure = {};
  return RESULT_OK;
}

ResultCode OpenArchive(ArchiveReader& reader, const fs::path& archivePath,
                       const fs::path& baseDirectory) {
  if (!reader.directory) reader.archiveBytes.reset();
  return OpenNewArchive(reader, archivePath, baseDirectory);
}

ResultCode OpenArchive(ArchiveReader& reader, std::shared_ptr<ByteSource> bytes,
                       const fs::path& baseDirectory) {
  if (!reader.directory) reader.archiveBytes = std::move(bytes);
  return OpenNewArchive(reader, {}, baseDirectory);
}

ResultCode OpenArchive(ArchiveReader& reader, const ArchiveReader& other) {
  reader.failure = {};
  if (reader.directory) return Fail(reader, RESULT_BAD_STATE, "an archive is already open");
  if (!other.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  reader.readsSplitSets = other.readsSplitSets;
  reader.archivePath = other.archivePath;
  reader.archiveBytes = other.archiveBytes;
  reader.baseDirectory = other.baseDirectory;
  std::optional<ArchiveSource> source, entrySource;
  if (const ResultCode opened = OpenSources(reader, other.archivePath, source, entrySource);
      opened != RESULT_OK) {
    return opened;
  }
  // The index describes the file `other` opened; another file at the same name is not it.
  if (!reader.archiveBytes &&
      (!reader.archiveIdentity || reader.archiveIdentity != other.archiveIdentity)) {
    return Fail(reader, RESULT_NO_FILE, "the archive was replaced while it was open");
  }
  reader.directory =
      OpenDirectory(std::move(*source), std::move(*entrySource), other.directory->index);
  reader.chunkHelpers = other.chunkHelpers;
  reader.password = other.password;
  // The same page, chosen once, but a converter of this reader's own: one per thread.
  reader.nameEncoding = other.nameEncoding;
  if (other.chosenNameEncoding) {
    reader.chosenNameEncoding = other.chosenNameEncoding;
    if (other.chosenNameEncoding->page) {
      reader.chosenNameEncoding->page = platform::CodePage::Open(other.chosenNameEncoding->name);
    }
  }
  reader.failure = {};
  return RESULT_OK;
}

uint64_t EntryCount(const ArchiveReader& reader) {
  return reader.directory ? reader.directory->entryCount : 0;
}

std::string ArchiveComment(ArchiveReader& reader) {
  if (!reader.directory) return {};
  return DecodeComment(ReadArchiveComment(*reader.directory), false);
}

uint64_t StatedEntryCount(const ArchiveReader& reader) {
  return reader.directory ? reader.directory->index->statedEntryCount : 0;
}

ResultCode LocateEntry(ArchiveReader& reader, uint64_t index) {
  reader.failure = {};
  if (!reader.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  DirectoryCursor& cursor = *reader.directory;
  cursor.failureDetail.clear();
  if (index >= cursor.entryCount)
    return Fail(reader, RESULT_BAD_ARGUMENTS, "no entry has this index");
  if (const ReaderStatus status = SeekEntry(&cursor, index); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kWalk, status);
  }
  return RESULT_OK;
}

ResultCode ResolveNameEncoding(ArchiveReader& reader) {
  reader.failure = {};
  if (!reader.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  if (reader.chosenNameEncoding) return RESULT_OK;
  const NameEncoding& setting = reader.nameEncoding;
  ChosenNameEncoding chosen;
  if (setting.mode == NameEncoding::Mode::kNamed) {
    chosen.page = platform::CodePage::Open(setting.name);
    if (!chosen.page) {
      return Fail(reader, RESULT_BAD_ARGUMENTS,
                  "the system knows no encoding named \"" + setting.name + "\"");
    }
    chosen.name = chosen.page->Name();
  } else if (setting.mode == NameEncoding::Mode::kDetect) {
    // Every name that needs a code page, as far as the central headers can be read; a faulty
    // header fails its own entry later, not this choice.
    std::vector<std::string> names;
    DirectoryCursor& cursor = *reader.directory;
    for (uint64_t i = 0; i < cursor.entryCount; ++i) {
      if (SeekEntry(&cursor, i) != STATUS_OK) break;
      const std::string_view stored(reinterpret_cast<const char*>(cursor.storedName.data()),
                                    cursor.storedName.size());
      const std::string_view bytes = stored.substr(0, stored.find('\0'));
      if (NeedsCodePage(bytes, (cursor.current.flags & zip::kFlagUtf8) != 0)) {
        names.emplace_back(bytes);
      }
    }
    cursor.failureDetail.clear();
    chosen = ChooseNameEncoding(names);
  }
  reader.chosenNameEncoding = std::move(chosen);
  return RESULT_OK;
}

ResultCode DescribeEntry(ArchiveReader& reader, uint64_t index, EntryDetails& details,
                         MethodCheck check) {
  if (reader.cached && reader.directory && reader.cachedDetails.index == index) {
    reader.failure = {};
    details = reader.cachedDetails;
    return RESULT_OK;
  }
  if (reader.directory && !reader.chosenNameEncoding) {
    if (const ResultCode resolved = ResolveNameEncoding(reader); resolved != RESULT_OK) {
      return resolved;
    }
  }
  if (const ResultCode located = LocateEntry(reader, index); located != RESULT_OK) return located;
  EntryDetails described;
  reader.directory->anyMethod = check == MethodCheck::kAny;
  const ResultCode result = DescribeCurrent(reader, index, described);
  reader.directory->anyMethod = false;
  if (result != RESULT_OK) return result;
  reader.cached = IsSupportedMethod(described.method);
  if (reader.cached) reader.cachedDetails = described;
  details = std::move(described);
  return RESULT_OK;
}

void MakeDirectories(const fs::path& base, const fs::path& path) {
  if (!base.empty() && platform::GetPathKind(base) == platform::PathKind::kNothing) {
    platform::CreateDirectory(base);
  }
  MakePathLevels(base, path, false);
}

ResultCode ExtractEntry(ArchiveReader& reader, uint64_t index, const fs::path& path) {
  return ExtractEntry(reader, index, reader.baseDirectory, path);
}

ResultCode ExtractEntry(ArchiveReader& reader, uint64_t index, const fs::path& baseDirectory,
                        const fs::path& path) {
  reader.failure = {};
  reader.stopped = false;
  if (!reader.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  DirectoryCursor& cursor = *reader.directory;
  if (index >= cursor.entryCount || path.empty()) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, path.empty() ? "no path" : "no entry has this index");
  }
  const bool absolute = IsAbsolute(path);
  // A relative path stays below the base directory: no component may climb out of it.
  if (!absolute && HasParentComponent(path)) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "the path climbs out of the base directory");
  }
  EntryDetails details;
  if (const ResultCode result = DescribeEntry(reader, index, details); result != RESULT_OK) {
    return result;
  }
  if (const ReaderStatus status = SeekEntry(&cursor, index); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kWalk, status);
  }

  // Below the base directory nothing is reached through a symbolic link; a path given as it
  // stands is the caller's own.
  const fs::path base = absolute ? fs::path() : baseDirectory;
  platform::Directory::Child child;
  if (details.IsDirectory()) return MakeDirectoryEntry(reader, base, path);
  const uint64_t digest = TargetDigest(base / path);
  if (const ResultCode clash = CheckNameClash(reader, details, digest); clash != RESULT_OK) {
    return clash;
  }
  if (reader.rules.symbolicLinks && platform::kUnixFileModes && details.IsSymbolicLink()) {
    const ResultCode made = ExtractLink(reader, index, base, path, details);
    if (made == RESULT_OK && !reader.writtenTargets.Insert(digest)) {
      return Fail(reader, RESULT_CODEC_FAILED, "out of memory");
    }
    return made;
  }
  // The stream opens (and an encrypted entry's password is checked) before anything is created.
  if (const ReaderStatus status = OpenEntryStream(&cursor, reader.password.span());
      status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kEntryData, status);
  }
  if (ExtractBuffer(reader) == nullptr) {
    CloseEntryStream(&cursor);
    return Fail(reader, RESULT_CODEC_FAILED, "out of memory");
  }
  const platform::Directory* folder = OpenFolder(reader, base, path.parent_path(), child);
  if (folder == nullptr) {
    CloseEntryStream(&cursor);
    return FailFolder(reader, child);
  }
  const ResultCode result = WriteEntryFile(reader, *folder, path.filename().native(), details);
  if (cursor.stream) CloseEntryStream(&cursor);  // closed already after a complete copy
  return RememberTarget(reader, details, digest, result);
}

ResultCode FinishDirectory(ArchiveReader& reader, const fs::path& base, const fs::path& path,
                           const EntryDetails& details) {
  fs::path folderPath = path.lexically_normal();
  if (!folderPath.has_filename()) folderPath = folderPath.parent_path();  // the trailing separator
  if (folderPath.empty() || folderPath == ".") return RESULT_OK;
  platform::Directory::Child child;
  const platform::Directory* parent =
      OpenFolder(reader, IsAbsolute(path) ? fs::path() : base, folderPath.parent_path(), child);
  if (parent == nullptr) return FailFolder(reader, child);
  const EntryTimes& times = TimesToRestore(reader, details);
  const platform::Directory::Metadata metadata{
      .creationTime = times.creationTime,
      .lastAccessTime = times.accessTime,
      .lastWriteTime = times.modificationTime,
      .permissions = UnixModeBits(details.versionMadeBy, details.externalAttributes),
      .permissionRule = PermissionRuleOf(reader.rules),
      .owner = OwnerToRestore(reader, details)};
  if (!parent->SetFolderMetadata(folderPath.filename().native(), metadata)) {
    return Fail(reader, RESULT_NO_FILE,
                "the directory's permissions, owner or times cannot be set");
  }
  return RESULT_OK;
}

void CollectLinkEntries(ArchiveReader& reader, LinkEntries& links) {
  std::vector<uint64_t> found;
  for (uint64_t i = 0; i < EntryCount(reader); ++i) {
    if (LocateEntry(reader, i) != RESULT_OK) continue;
    const CentralRecord& record = reader.directory->current;
    if (IsSymbolicLinkEntry(record.versionMadeBy, record.externalAttributes)) found.push_back(i);
  }
  for (const uint64_t index : found) {
    EntryDetails details;
    std::string target;
    if (DescribeEntry(reader, index, details) == RESULT_OK &&
        ReadLinkTarget(reader, index, target) == RESULT_OK) {
      links[LandingKey(details.name)] = std::move(target);
    }
  }
}

ResultCode ExtractPushedEntry(ArchiveReader& reader, const EntryDetails& details,
                              const fs::path& baseDirectory, const fs::path& path,
                              const PushedContent& content, std::string* linkTarget) {
  reader.failure = {};
  reader.stopped = false;
  if (linkTarget != nullptr) linkTarget->clear();
  if (path.empty() || baseDirectory.empty()) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "no path");
  }
  if (IsAbsolute(path) || HasParentComponent(path)) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "the path climbs out of the base directory");
  }
  if (details.IsDirectory()) return MakeDirectoryEntry(reader, baseDirectory, path);
  const uint64_t digest = TargetDigest(baseDirectory / path);
  if (const ResultCode clash = CheckNameClash(reader, details, digest); clash != RESULT_OK) {
    return clash;
  }
  if (reader.rules.symbolicLinks && platform::kUnixFileModes && details.IsSymbolicLink()) {
    // The content is the link's target: read whole and checked before the link is judged.
    std::string target;
    bool tooLong = false;
    Failure failure;
    const ResultCode pushed = content(LinkTargetSink(target, tooLong), failure);
    if (!tooLong && pushed != RESULT_OK) return Fail(reader, pushed, std::move(failure.detail));
    if (const ResultCode checked = CheckLinkTarget(reader, target, tooLong); checked != RESULT_OK) {
      return checked;
    }
    const ResultCode made = MakeLink(reader, baseDirectory, path, details, target);
    if (made == RESULT_OK && linkTarget != nullptr) *linkTarget = std::move(target);
    return RememberTarget(reader, details, digest, made);
  }
  platform::Directory::Child child;
  const platform::Directory* folder = OpenFolder(reader, baseDirectory, path.parent_path(), child);
  if (folder == nullptr) return FailFolder(reader, child);
  reader.pushedContent = &content;
  const ResultCode result = WriteEntryFile(reader, *folder, path.filename().native(), details);
  reader.pushedContent = nullptr;
  return RememberTarget(reader, details, digest, result);
}

ResultCode OpenEntryReading(ArchiveReader& reader, uint64_t index) {
  EntryDetails details;
  if (const ResultCode result = DescribeEntry(reader, index, details); result != RESULT_OK) {
    return result;
  }
  DirectoryCursor& cursor = *reader.directory;
  if (const ReaderStatus status = SeekEntry(&cursor, index); status != STATUS_OK) {
    return FailWith(reader, ReaderStep::kWalk, status);
  }
  if (const ReaderStatus status = OpenEntryStream(&cursor, reader.password.span());
      status != STATUS_OK) {
    CloseEntryStream(&cursor);
    return FailWith(reader, ReaderStep::kEntryData, status);
  }
  return RESULT_OK;
}

EntryPiece ReadEntryPiece(ArchiveReader& reader, std::span<uint8_t> buffer, uint64_t& delivered) {
  DirectoryCursor* cursor = reader.directory.get();
  if (cursor == nullptr || !cursor->stream) {
    return {Fail(reader, RESULT_BAD_STATE, "no entry is open for reading")};
  }
  const uint32_t asked = static_cast<uint32_t>(std::min<size_t>(buffer.size(), UINT32_MAX));
  const StreamRead read = ReadEntryStream(cursor, buffer.data(), asked);
  if (read.status != STATUS_OK) {
    CloseEntryStream(cursor);
    return {FailWith(reader, ReaderStep::kEntryData, read.status)};
  }
  delivered += read.count;
  if (!read.end) {
    if (read.count == 0 && asked > 0) {  // nothing came although data is missing
      CloseEntryStream(cursor);
      return {FailDataEndsEarly(reader)};
    }
    return {RESULT_OK, read.count, false};
  }
  // The data is all there: whatever vouches for it (the size and the CRC-32, which closing the
  // stream compares) is checked before the piece that completes it is handed over as good.
  const ResultCode ended = CheckEntryEnd(reader, CloseEntryStream(cursor), delivered);
  if (ended != RESULT_OK) return {ended};
  return {RESULT_OK, read.count, true};
}

void EndEntryReading(ArchiveReader& reader) {
  if (reader.directory && reader.directory->stream) CloseEntryStream(reader.directory.get());
}

ResultCode ReadEntry(ArchiveReader& reader, uint64_t index, const EntrySink& sink, bool& stopped) {
  stopped = false;
  if (const ResultCode opened = OpenEntryReading(reader, index); opened != RESULT_OK) return opened;
  // Pieces of this size stay in the processor's cache between decoding and the sink.
  constexpr uint32_t kPieceSize = 65536;
  static_assert(kPieceSize <= kExtractBufferSize);
  uint8_t* buffer = ExtractBuffer(reader);
  if (buffer == nullptr) {
    EndEntryReading(reader);
    return Fail(reader, RESULT_CODEC_FAILED, "out of memory");
  }
  uint64_t delivered = 0;
  for (;;) {
    const EntryPiece piece = ReadEntryPiece(reader, {buffer, kPieceSize}, delivered);
    if (piece.code != RESULT_OK) return piece.code;
    if (piece.count > 0 && !sink(std::span<const uint8_t>(buffer, piece.count))) {
      EndEntryReading(reader);
      stopped = true;
      return RESULT_OK;
    }
    if (piece.end) return RESULT_OK;
  }
}

bool ReadEntryInChunks(ArchiveReader& reader, uint64_t index,
                       const std::function<std::span<uint8_t>(uint64_t size)>& room) {
  if (!reader.chunkHelpers || OpenEntryReading(reader, index) != RESULT_OK) return false;
  const std::optional<ChunkedEntry> chunked = ChunkedEntryOf(reader);
  EndEntryReading(reader);  // nothing of the stream was read: it checks nothing
  if (!chunked) return false;
  const std::span<uint8_t> content = room(chunked->uncompressedSize);
  return content.size() == chunked->uncompressedSize &&
         InflateChunks(*chunked, content, *reader.chunkHelpers) == ChunkedOutcome::kDone;
}

ResultCode CloseReader(ArchiveReader& reader) {
  if (reader.directory && reader.directory->stream) CloseEntryStream(reader.directory.get());
  reader.directory.reset();
  reader.chosenNameEncoding.reset();
  reader.cached = false;
  reader.knownDirectories.clear();
  reader.openBase.reset();
  return RESULT_OK;
}

void ReleaseReader(std::unique_ptr<ArchiveReader> reader) {
  reader.reset();
}

}  // namespace quorvex
