#include "reader/central_directory.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

#include "zipformat/records.h"

namespace quorvex {
namespace {

namespace central = zip::central_header;
namespace end = zip::end_record;
namespace end64 = zip::zip64_end_record;
namespace locator = zip::zip64_locator;

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
// A classic 16-bit entry count repeats every 65,536 entries.
constexpr uint64_t kClassicCountWrap = 0x10000;

uint16_t Load16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(zip::LoadLittleEndian(bytes.data() + at, 2));
}

CentralRecord RecordFromBytes(std::span<const uint8_t> fixed) {
  const auto f = [&](central::Field field) {
    return zip::LoadField(fixed, central::kFields[field]);
  };
  CentralRecord record;
  record.versionMadeBy = f(central::kVersionMadeBy);
  record.versionNeeded = f(central::kVersionNeeded);
  record.flags = f(central::kFlags);
  record.method = f(central::kMethod);
  // The time fills the low 16 bits and the date the high 16, so the shifts below can split both
  // from one value.
  record.dosDateTime = f(central::kTime) | f(central::kDate) << 16;
  record.crc = f(central::kCrc);
  record.compressedSize = f(central::kCompressedSize);
  record.uncompressedSize = f(central::kUncompressedSize);
  record.nameLength = f(central::kNameLength);
  record.extraLength = f(central::kExtraLength);
  record.commentLength = f(central::kCommentLength);
  record.diskStart = f(central::kDiskStart);
  record.internalAttributes = f(central::kInternalAttributes);
  record.externalAttributes = f(central::kExternalAttributes);
  // Date 0x5A21 gives day 1, month 1 - 1 = 0 (months count from 0) and year 45 + 1980 = 2025.
  // Seconds are stored in steps of two, so a stored 29 means 58.
  const uint32_t date = record.dosDateTime >> 16;
  record.second = (record.dosDateTime & 31) * 2;
  record.minute = (record.dosDateTime >> 5) & 63;
  record.hour = (record.dosDateTime >> 11) & 31;
  record.day = date & 31;
  record.month = ((date >> 5) & 15) - 1;
  record.year = ((date >> 9) & 127) + 1980;
  return record;
}

// Takes an offset relative to disk `disk` of a `zip -s` set to the parts read as one; any
// other source's offsets stand as they are. False for a disk the set does not have.
bool ToWholeSet(const ArchiveSource& source, uint32_t disk, uint64_t& offset) {
  if (!source.diskNumbered) return true;
  const std::optional<uint64_t> start = PartStart(source, disk);
  if (!start) return false;
  offset += *start;
  return true;
}

// Reads one central header at the source's position: the fixed part, then name, extra field and
// comment in one more read (`variable` keeps them). On success the source stands at the next
// header; `decoded` tells whether its Zip64 values were all found.
ReaderStatus ReadOneHeader(ArchiveSource& source, std::array<uint8_t, central::kFixedSize>& fixed,
                           std::vector<uint8_t>& variable, uint64_t& localHeaderOffset,
                           bool& decoded) {
  if (ReadExactly(source, fixed) != STATUS_OK) return STATUS_IO_ERROR;
  if (zip::LoadField(fixed, central::kFields[central::kSignatureField]) != central::kSignature) {
    return STATUS_BAD_RECORD;
  }
  CentralRecord record = RecordFromBytes(fixed);
  localHeaderOffset = zip::LoadField(fixed, central::kFields[central::kLocalHeaderOffset]);
  variable.resize(size_t{record.nameLength} + record.extraLength + record.commentLength);
  if (ReadExactly(source, variable) != STATUS_OK) return STATUS_IO_ERROR;
  const std::span<const uint8_t> extra(variable.data() + record.nameLength, record.extraLength);
  decoded = ApplyZip64Extra(extra, record.uncompressedSize, record.compressedSize,
                            &localHeaderOffset, &record.diskStart) &&
            ToWholeSet(source, record.diskStart, localHeaderOffset);
  return STATUS_OK;
}

// What the end records say about the directory.
struct DirectoryExtent {
  uint64_t entryCount = 0;
  uint64_t size = 0;
  uint64_t offset = 0;       // archive-relative
  uint64_t recordStart = 0;  // file offset of the first end record (Zip64 or classic)
  bool zip64 = false;
  bool countMayWrap = false;  // a classic 16-bit count, which repeats every 65,536 entries
};

// Whether the file starts with the marker that a split archive's first part starts with (the
// data descriptor's signature, which no single-file archive starts with).
bool StartsSplitArchive(ArchiveSource& source) {
  constexpr std::array<uint8_t, 4> kSplitMarker{0x50, 0x4B, 0x07, 0x08};
  std::array<uint8_t, kSplitMarker.size()> start;
  return PositionSource(source, 0) == STATUS_OK && ReadExactly(source, start) == STATUS_OK &&
         start == kSplitMarker;
}

// An archive whose end records or directory cannot be used: it opens as no archive at all.
Failure Refused(std::string_view why) {
  return {RESULT_NO_FILE, std::string(why)};
}

// Whether the classic end record holds a real value in every field, none of them the placeholder
// that defers to a Zip64 end record.
bool ClassicIsComplete(const std::array<uint8_t, end::kFixedSize>& classic) {
  const auto c = [&](end::Field field) { return zip::LoadField(classic, end::kFields[field]); };
  for (const end::Field field :
       {end::kDiskNumber, end::kDirectoryDisk, end::kEntriesOnDisk, end::kTotalEntries}) {
    if (c(field) == zip::kZip64Marker16) return false;
  }
  return c(end::kDirectorySize) != zip::kZip64Marker32 &&
         c(end::kDirectoryOffset) != zip::kZip64Marker32;
}

// Reads the Zip64 end record behind the locator in front of the classic record, when there is
// one, into `extent`. The locator's signature alone does not make one: when the locator or the
// record it leads to does not hold up, and the classic record needs nothing from them, those 20
// bytes are taken as the end of the directory (a name or comment that happens to hold the
// signature) and the classic record stands alone. A Zip64 end record that is there must agree
// with every real value of the classic one, since readers that take one record or the other must
// see the same entries.
Failure ReadZip64End(ArchiveSource& source, uint64_t endOffset,
                     const std::array<uint8_t, end::kFixedSize>& classic, DirectoryExtent& extent) {
  if (endOffset < locator::kFixedSize + end64::kFixedSize) return {};
  std::array<uint8_t, locator::kFixedSize> loc;
  const uint64_t locatorOffset = endOffset - locator::kFixedSize;
  if (PositionSource(source, locatorOffset) != STATUS_OK || ReadExactly(source, loc) != STATUS_OK) {
    return Refused("the end record cannot be read");
  }
  if (zip::LoadField(loc, locator::kFields[locator::kSignatureField]) != locator::kSignature) {
    return {};  // no Zip64 records: the classic end record stands alone
  }
  const bool classicStands = ClassicIsComplete(classic);
  const auto unlessClassicStands = [&](std::string_view why) {
    return classicStands ? Failure{} : Refused(why);
  };
  // A `zip -s` set counts its disks, the parts found; any other archive is one disk.
  const uint64_t disks = source.diskNumbered ? PartCount(source) : 1;
  const auto recordDisk = zip::LoadField(loc, locator::kFields[locator::kRecordDisk]);
  if (recordDisk >= disks || zip::LoadField(loc, locator::kFields[locator::kTotalDisks]) > disks ||
      (source.diskNumbered &&
       zip::LoadField(loc, locator::kFields[locator::kTotalDisks]) != disks)) {
    return unlessClassicStands(kSplitArchivePart);
  }
  // Where the locator says, or, when bytes stand in front of the archive, right in front of the
  // locator (where writers put it).
  uint64_t stored = zip::LoadField64(loc, locator::kFields[locator::kRecordOffset]);
  ToWholeSet(source, recordDisk, stored);
  std::array<uint8_t, end64::kFixedSize> record;
  uint64_t recordOffset = 0;
  bool found = false;
  for (const uint64_t candidate : {stored, locatorOffset - end64::kFixedSize}) {
    if (candidate > locatorOffset - end64::kFixedSize) continue;  // it would overlap the locator
    if (PositionSource(source, candidate) != STATUS_OK ||
        ReadExactly(source, record) != STATUS_OK) {
      continue;
    }
    if (zip::LoadField(record, end64::kFields[end64::kSignatureField]) == end64::kSignature) {
      recordOffset = candidate;
      found = true;
      break;
    }
  }
  if (!found) {
    return unlessClassicStands(
        "the Zip64 locator points outside the file or at no Zip64 end record");
  }
  const auto f = [&](end64::Field field) {
    return zip::LoadField64(record, end64::kFields[field]);
  };
  // The end records are on the last disk; the directory starts on it or an earlier one.
  if (f(end64::kDiskNumber) + 1 != disks || f(end64::kDirectoryDisk) > f(end64::kDiskNumber) ||
      (!source.diskNumbered && f(end64::kEntriesOnDisk) != f(end64::kTotalEntries))) {
    return Refused(kSplitArchivePart);
  }
  // Where the classic record holds a real value (not a placeholder), both records must agree.
  const auto c = [&](end::Field field) { return zip::LoadField(classic, end::kFields[field]); };
  const auto same = [&](end::Field field, uint64_t value, uint64_t placeholder) {
    return c(field) == placeholder || c(field) == value;
  };
  if (!same(end::kDiskNumber, f(end64::kDiskNumber), zip::kZip64Marker16) ||
      !same(end::kDirectoryDisk, f(end64::kDirectoryDisk), zip::kZip64Marker16)) {
    return Refused(kSplitArchivePart);
  }
  const bool agrees = same(end::kEntriesOnDisk, f(end64::kEntriesOnDisk), zip::kZip64Marker16) &&
                      same(end::kTotalEntries, f(end64::kTotalEntries), zip::kZip64Marker16) &&
                      same(end::kDirectorySize, f(end64::kDirectorySize), zip::kZip64Marker32) &&
                      same(end::kDirectoryOffset, f(end64::kDirectoryOffset), zip::kZip64Marker32);
  if (!agrees) return Refused("the Zip64 end record disagrees with the end record");
  extent.entryCount = f(end64::kTotalEntries);
  extent.size = f(end64::kDirectorySize);
  extent.offset = f(end64::kDirectoryOffset);
  if (!ToWholeSet(source, static_cast<uint32_t>(f(end64::kDirectoryDisk)), extent.offset)) {
    return Refused("the directory starts on a disk the set does not have");
  }
  extent.recordStart = recordOffset;
  extent.zip64 = true;
  return {};
}

// Room made in advance for the index, at most: past it the index grows with what is read, so
// that a count the directory cannot hold costs no memory.
constexpr uint64_t kIndexReserveLimit = uint64_t{1} << 16;

// Walks the directory from its start to the end of its stated size, recording where each header
// is, and stops early only at a header it cannot read. The count found is the archive's, whatever
// the end records say (a 16-bit count that wrapped, a count that lies); see ArchiveIndex.
Failure IndexDirectory(ArchiveSource& source, ArchiveIndex& index, const DirectoryExtent& extent) {
  // Every central header takes at least its fixed part, so the directory's size bounds the count.
  const uint64_t headersThatFit = extent.size / central::kFixedSize;
  const uint64_t directoryEnd = extent.offset + extent.size;
  uint64_t position = extent.offset;
  bool unreadable = PositionSource(source, index.bytesBefore + position) != STATUS_OK;
  try {
    const auto room =
        static_cast<size_t>(std::min({extent.entryCount, headersThatFit, kIndexReserveLimit}));
    index.centralPositions.reserve(room);
    index.sortedLocalOffsets.reserve(room);
    std::array<uint8_t, central::kFixedSize> fixed;
    std::vector<uint8_t> variable;
    while (!unreadable && position < directoryEnd) {
      uint64_t localOffset = 0;
      bool decoded = false;
      if (ReadOneHeader(source, fixed, variable, localOffset, decoded) != STATUS_OK) {
        unreadable = true;
        break;
      }
      index.centralPositions.push_back(position);
      if (decoded) index.sortedLocalOffsets.push_back(localOffset);
      position += central::kFixedSize + variable.size();
    }
  } catch (const std::bad_alloc&) {
    return Refused("the central directory is too large for memory");
  }
  const uint64_t found = index.centralPositions.size();
  index.locationCount = found;
  index.entryCount = found;
  if (unreadable && found < extent.entryCount) {
    // What lies behind an unreadable header cannot be told from garbage: the entries the end
    // records state are counted, as far as the directory could hold them, and each fails.
    index.entryCount = std::max(found + 1, std::min(extent.entryCount, headersThatFit));
  }
  index.statedEntryCount = extent.entryCount;
  if (extent.countMayWrap && index.entryCount > extent.entryCount &&
      (index.entryCount - extent.entryCount) % kClassicCountWrap == 0) {
    index.statedEntryCount = index.entryCount;
  }
  std::sort(index.sortedLocalOffsets.begin(), index.sortedLocalOffsets.end());
  return {};
}

// Places the cursor on an indexed entry and reads its header.
ReaderStatus LoadEntry(DirectoryCursor& cursor, uint64_t index) {
  cursor.entryNumber = index;
  if (cursor.local) cursor.spareExtra = std::move(cursor.local->extra);
  cursor.local.reset();
  if (index >= cursor.index->locationCount) {
    cursor.entryValid = false;
    return STATUS_BAD_RECORD;
  }
  cursor.entryPosition = cursor.index->centralPositions[index];
  const ReaderStatus status = ReadCentralRecord(&cursor);
  cursor.entryValid = status == STATUS_OK;
  return status;
}

}  // namespace

// Replaces saturated values with those from the Zip64 block. The block lists only the saturated
// ones, in the fixed order size, compressed size, offset, disk: if only the compressed size is
// saturated, it sits in bytes 0 to 7. A null `offset` or `disk` is not looked for. On false,
// values taken before the shortage stay changed, so callers must not use them.
bool ApplyZip64Extra(std::span<const uint8_t> extra, uint64_t& size, uint64_t& compressed,
                     uint64_t* offset, uint32_t* disk) {
  const bool needSize = size == zip::kZip64Marker32;
  const bool needCompressed = compressed == zip::kZip64Marker32;
  const bool needOffset = offset != nullptr && *offset == zip::kZip64Marker32;
  const bool needDisk = disk != nullptr && *disk == zip::kZip64Marker16;
  // With nothing saturated the extra field is not parsed, so its contents cannot make the entry
  // fail.
  if (!needSize && !needCompressed && !needOffset && !needDisk) return true;
  constexpr size_t kHeader = zip::extra_block::kHeaderSize;
  // Each block is a 4-byte header (tag, length) and its data, so a foreign block of length 5 moves
  // `pos` by 9. Fewer than 4 bytes left over at the end are ignored.
  for (size_t pos = 0; pos + kHeader <= extra.size();) {
    const uint16_t tag = Load16(extra, pos);
    const size_t length = Load16(extra, pos + 2);
    if (pos + kHeader + length > extra.size()) return false;
    if (tag != zip::zip64_extra::kTag) {
      pos += kHeader + length;
      continue;
    }
    const std::span<const uint8_t> block = extra.subspan(pos + kHeader, length);
    size_t at = 0;
    const auto take = [&](uint64_t& value, size_t width) {
      if (at + width > block.size()) return false;
      value = zip::LoadLittleEndian(block.data() + at, static_cast<unsigned>(width));
      at += width;
      return true;
    };
    if (needSize && !take(size, 8)) return false;
    if (needCompressed && !take(compressed, 8)) return false;
    if (needOffset && !take(*offset, 8)) return false;
    uint64_t diskValue = 0;
    if (needDisk) {
      if (!take(diskValue, 4)) return false;
      *disk = static_cast<uint32_t>(diskValue);
    }
    return true;
  }
  // Something is saturated but no Zip64 block supplies it, so the real value is unknown.
  return false;
}

std::optional<uint64_t> FindEndRecord(ArchiveSource& source) {
  const std::optional<uint64_t> end = SourceSize(source);
  if (!end) return std::nullopt;
  const uint64_t size = *end;
  const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(size, kEndRecordSearchSpan));
  std::array<uint8_t, kEndRecordSearchWindow> window;
  const auto& signature = end::kSignatureBytes;
  for (uint32_t back = signature.size(); back < span;) {
    back = std::min(back + kEndRecordSearchStep, span);
    const uint64_t start = size - back;
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(kEndRecordSearchWindow, size - start));
    if (PositionSource(source, start) != STATUS_OK) return std::nullopt;
    if (ReadItems(source, window.data(), length, 1) != 1) return std::nullopt;
    for (uint32_t i = length - signature.size() + 1; i-- > 0;) {
      if (std::memcmp(window.data() + i, signature.data(), signature.size()) == 0) {
        return start + i;
      }
    }
  }
  return std::nullopt;
}

std::unique_ptr<DirectoryCursor> OpenDirectory(ArchiveSource source, ArchiveSource entrySource,
                                               Failure& failure) {
  const std::optional<uint64_t> recordOffset = FindEndRecord(source);
  if (!recordOffset) {
    failure = Refused(StartsSplitArchive(source) ? kSplitArchivePart
                                                 : "not a ZIP archive: no end record");
    return nullptr;
  }
  std::array<uint8_t, end::kFixedSize> classic;
  if (PositionSource(source, *recordOffset) != STATUS_OK ||
      ReadExactly(source, classic) != STATUS_OK) {
    failure = Refused("the end record is cut short");
    return nullptr;
  }
  const auto c = [&](end::Field field) { return zip::LoadField(classic, end::kFields[field]); };
  DirectoryExtent extent;
  extent.entryCount = c(end::kEntriesOnDisk);
  extent.size = c(end::kDirectorySize);
  extent.offset = c(end::kDirectoryOffset);
  extent.recordStart = *recordOffset;
  if (failure = ReadZip64End(source, *recordOffset, classic, extent); !failure.ok()) {
    return nullptr;
  }
  if (!extent.zip64 && source.diskNumbered) {
    // A `zip -s` set: the end record is on the last disk, which the parts found must end with;
    // the directory's offset is relative to its own disk.
    if (c(end::kDiskNumber) + 1 != PartCount(source) ||
        c(end::kDirectoryDisk) > c(end::kDiskNumber) ||
        !ToWholeSet(source, c(end::kDirectoryDisk), extent.offset)) {
      failure = Refused("the end record counts other disks than the parts found");
      return nullptr;
    }
    extent.entryCount = c(end::kTotalEntries);
    extent.countMayWrap = true;
  } else if (!extent.zip64) {
    if (c(end::kDiskNumber) != 0 || c(end::kDirectoryDisk) != 0 ||
        c(end::kEntriesOnDisk) != c(end::kTotalEntries)) {
      failure = Refused(kSplitArchivePart);
      return nullptr;
    }
    // Without Zip64 records every offset in an archive is 32 bits, so an end record past them
    // cannot describe the file it ends; refusing is the only reading never wrong.
    if (*recordOffset > kMax32) {
      failure = Refused("the end record lies beyond 4 GiB and there is no Zip64 end record");
      return nullptr;
    }
    extent.countMayWrap = true;
  }
  // The directory must lie in front of its end records. The sum is taken in 64 bits with a guard,
  // so that a hostile offset cannot wrap around into an acceptable value.
  if (extent.offset > extent.recordStart || extent.size > extent.recordStart - extent.offset) {
    failure = Refused("the central directory would end after the end record");
    return nullptr;
  }
  auto index = std::make_shared<ArchiveIndex>();
  index->entryCount = extent.entryCount;
  index->archiveCommentLength = c(end::kCommentLength);
  index->bytesBefore = extent.recordStart - extent.size - extent.offset;
  index->endRecordOffset = *recordOffset;
  index->zip64 = extent.zip64;
  index->directorySize = extent.size;
  index->directoryOffset = extent.offset;
  if (failure = IndexDirectory(source, *index, extent); !failure.ok()) return nullptr;
  return OpenDirectory(std::move(source), std::move(entrySource), std::move(index));
}

std::unique_ptr<DirectoryCursor> OpenDirectory(ArchiveSource source, ArchiveSource entrySource,
                                               std::shared_ptr<const ArchiveIndex> index) {
  auto cursor = std::make_unique<DirectoryCursor>(std::move(source), std::move(entrySource),
                                                  std::move(index));
  RewindDirectory(cursor.get());  // a faulty first header leaves entryValid false, nothing more
  return cursor;
}

ReaderStatus ReadCentralRecord(DirectoryCursor* cursor) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  ArchiveSource& source = cursor->source;
  if (PositionSource(source, cursor->bytesBefore + cursor->entryPosition) != STATUS_OK) {
    return STATUS_IO_ERROR;
  }
  std::array<uint8_t, central::kFixedSize> fixed;
  if (ReadExactly(source, fixed) != STATUS_OK) return STATUS_IO_ERROR;
  if (zip::LoadField(fixed, central::kFields[central::kSignatureField]) != central::kSignature) {
    return STATUS_BAD_RECORD;
  }
  CentralRecord record = RecordFromBytes(fixed);
  uint64_t localOffset = zip::LoadField(fixed, central::kFields[central::kLocalHeaderOffset]);
  cursor->storedName.resize(record.nameLength);
  cursor->centralExtra.resize(record.extraLength);
  if (ReadExactly(source, cursor->storedName) != STATUS_OK ||
      ReadExactly(source, cursor->centralExtra) != STATUS_OK) {
    return STATUS_IO_ERROR;
  }
  if (!ApplyZip64Extra(cursor->centralExtra, record.uncompressedSize, record.compressedSize,
                       &localOffset, &record.diskStart)) {
    cursor->failureDetail = "a saturated size or offset has no Zip64 value";
    return STATUS_BAD_RECORD;
  }
  if (!ToWholeSet(source, record.diskStart, localOffset)) {
    cursor->failureDetail = "the entry starts on a disk the set does not have";
    return STATUS_BAD_RECORD;
  }
  cursor->current = record;
  cursor->localHeaderOffset = localOffset;
  return STATUS_OK;
}

namespace {

std::vector<uint8_t> ReadBytesAt(ArchiveSource& source, uint64_t position, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  if (length == 0) return bytes;
  if (PositionSource(source, position) != STATUS_OK || ReadExactly(source, bytes) != STATUS_OK) {
    bytes.clear();
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> ReadEntryComment(DirectoryCursor& cursor) {
  const CentralRecord& record = cursor.current;
  return ReadBytesAt(cursor.source,
                     cursor.bytesBefore + cursor.entryPosition + central::kFixedSize +
                         record.nameLength + record.extraLength,
                     record.commentLength);
}

std::vector<uint8_t> ReadArchiveComment(DirectoryCursor& cursor) {
  const ArchiveIndex& index = *cursor.index;
  return ReadBytesAt(cursor.source, index.endRecordOffset + end::kFixedSize,
                     index.archiveCommentLength);
}

ReaderStatus RewindDirectory(DirectoryCursor* cursor) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  return LoadEntry(*cursor, 0);
}

ReaderStatus SeekEntry(DirectoryCursor* cursor, uint64_t index) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  assert(index < cursor->entryCount && "SeekEntry: index out of range");
  if (index == cursor->entryNumber && cursor->entryValid) return STATUS_OK;
  if (index >= cursor->index->locationCount) {
    // The walk on opening stopped in front of this entry: the cursor rests where it stopped.
    LoadEntry(*cursor, cursor->index->locationCount);
    return STATUS_BAD_RECORD;
  }
  return LoadEntry(*cursor, index) == STATUS_OK ? STATUS_OK : STATUS_BAD_RECORD;
}

ReaderStatus CheckNoOverlap(DirectoryCursor& cursor, uint64_t dataEnd) {
  const uint64_t start = cursor.localHeaderOffset;
  const ArchiveIndex& index = *cursor.index;
  const auto first = index.sortedLocalOffsets.begin();
  const auto last = index.sortedLocalOffsets.end();
  const auto [from, to] = std::equal_range(first, last, start);
  if (to - from > 1) {
    cursor.failureDetail = "overlapping entries: another entry uses the same local header";
    return STATUS_BAD_RECORD;
  }
  const uint64_t limit = to == last ? index.directoryOffset : std::min(*to, index.directoryOffset);
  if (start >= index.directoryOffset || dataEnd > limit) {
    cursor.failureDetail =
        "overlapping entries: the data runs into another entry or the central directory";
    return STATUS_BAD_RECORD;
  }
  return STATUS_OK;
}

}  // namespace quorvex
