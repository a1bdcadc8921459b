/*
 * Describes one entry as raw bytes for an unchanged copy, and reads what surrounds the entries.
 * DescribeRawEntry locates the entry, has its local header checked, reads both headers again
 * undecoded and then looks behind the data for a descriptor. A failure after the entry is located
 * goes through Refuse, which leaves code and reason in reader.failure. Offsets of headers, data
 * and directory count from the archive's start, so bytesBefore is added before a source is
 * positioned.
 */
#include "reader/raw_entry.h"

#include <algorithm>
#include <array>
#include <span>

#include "reader/archive_source.h"
#include "reader/local_header.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

namespace central = zip::central_header;

// A detail already left on the cursor wins over the general wording of ReasonFromStatus, so set
// failureDetail before calling this.
ResultCode Refuse(ArchiveReader& reader, ReaderStep step, ReaderStatus status) {
  const DirectoryCursor& cursor = *reader.directory;
  const ResultCode code = ResultFromStatus(step, status);
  reader.failure = {code, cursor.failureDetail.empty() ? std::string(ReasonFromStatus(step, status))
                                                       : cursor.failureDetail};
  return code;
}

// Where the bytes that may follow the current entry's data end: the next local header or the
// central directory, whichever comes first (archive-relative).
uint64_t RoomBehind(const DirectoryCursor& cursor) {
  const ArchiveIndex& index = *cursor.index;
  // Strictly greater, so the entry's own offset is passed over. With local offsets 0, 100 and 250
  // and the directory at 400, the entry at 100 ends at 250 and the one at 250 ends at 400.
  const auto next = std::upper_bound(index.sortedLocalOffsets.begin(),
                                     index.sortedLocalOffsets.end(), cursor.localHeaderOffset);
  return next == index.sortedLocalOffsets.end() ? index.directoryOffset
                                                : std::min(*next, index.directoryOffset);
}

// The descriptor's length behind the data at `dataEnd` (archive-relative), found by its values;
// 0 when none of its four forms holds them.
uint32_t FindDescriptor(DirectoryCursor& cursor, uint64_t dataEnd, bool wideFirst) {
  // The inner min keeps the unsigned subtraction from wrapping: data that ends at or past the
  // limit leaves a room of 0.
  const uint64_t room = RoomBehind(cursor) - std::min(RoomBehind(cursor), dataEnd);
  std::array<uint8_t, 24> bytes{};
  const auto available = static_cast<uint32_t>(std::min<uint64_t>(room, bytes.size()));
  // The shortest form, a CRC and two 4-byte sizes, takes 12 bytes; the longest, with signature and
  // 8-byte sizes, fills the 24. A failed read gives 0 too, so the caller sees it as a missing
  // descriptor.
  if (available < 12 ||
      PositionSource(cursor.entrySource, cursor.bytesBefore + dataEnd) != STATUS_OK ||
      ReadExactly(cursor.entrySource, std::span(bytes).first(available)) != STATUS_OK) {
    return 0;
  }
  const CentralRecord& record = cursor.current;
  const auto matches = [&](uint32_t at, unsigned width) {
    return at + 4 + 2 * width <= available && zip::LoadLittleEndian(&bytes[at], 4) == record.crc &&
           zip::LoadLittleEndian(&bytes[at + 4], width) == record.compressedSize &&
           zip::LoadLittleEndian(&bytes[at + 4 + width], width) == record.uncompressedSize;
  };
  const bool signed_ = zip::LoadLittleEndian(bytes.data(), 4) == zip::kDataDescriptorSignature;
  // The order matters when both widths match. For an empty entry without signature, a CRC and
  // sixteen zero bytes match as 12 bytes at width 4 and as 20 at width 8, so the width the local
  // header suggests is tried first.
  for (const unsigned width : wideFirst ? std::array{8u, 4u} : std::array{4u, 8u}) {
    if (signed_ && matches(4, width)) return 4 + 4 + 2 * width;
    // Also tried when the signature is there, since those four bytes may be the CRC itself.
    if (matches(0, width)) return 4 + 2 * width;
  }
  return 0;
}

}  // namespace

ResultCode DescribeRawEntry(ArchiveReader& reader, uint64_t index, zip::RawEntry& raw) {
  if (const ResultCode located = LocateEntry(reader, index); located != RESULT_OK) return located;
  DirectoryCursor& cursor = *reader.directory;
  if (const ReaderStatus status = CheckLocalHeader(&cursor); status != STATUS_OK) {
    return Refuse(reader, ReaderStep::kLocalHeader, status);
  }
  const CentralRecord& record = cursor.current;
  const LocalHeader& local = *cursor.local;
  // Filled apart from `raw` and moved there at the end, so a refused entry leaves the caller's
  // `raw` untouched.
  zip::RawEntry described;
  described.localStart = cursor.bytesBefore + cursor.localHeaderOffset;
  described.dataLength = record.compressedSize;
  described.crc = record.crc;
  described.uncompressedSize = record.uncompressedSize;
  // Both offsets are archive-relative, so their difference is the whole local header with name and
  // extra field: a header at 100 with data at 145 takes 45 bytes.
  described.localHeader.resize(local.dataStart - cursor.localHeaderOffset);
  described.central.resize(central::kFixedSize + record.nameLength + record.extraLength +
                           record.commentLength);
  // Both headers are read again as bytes: the checks above decoded them, the copy keeps them.
  if (PositionSource(cursor.entrySource, described.localStart) != STATUS_OK ||
      ReadExactly(cursor.entrySource, described.localHeader) != STATUS_OK ||
      PositionSource(cursor.source, cursor.bytesBefore + cursor.entryPosition) != STATUS_OK ||
      ReadExactly(cursor.source, described.central) != STATUS_OK) {
    cursor.failureDetail = "the entry's headers cannot be read again";
    return Refuse(reader, ReaderStep::kLocalHeader, STATUS_IO_ERROR);
  }
  if (local.flags & zip::kFlagDataDescriptor) {
    // The values that come back in these two are not used. What counts is the result, which picks
    // the descriptor width to try first.
    uint64_t size = zip::kZip64Marker32, compressed = zip::kZip64Marker32;
    described.wideDescriptor = ApplyZip64Extra(local.extra, size, compressed, nullptr, nullptr);
    described.descriptorLength =
        FindDescriptor(cursor, local.dataStart + record.compressedSize, described.wideDescriptor);
    // A missing descriptor does not refuse the entry: the call still returns RESULT_OK, and the
    // caller has to look at this flag.
    described.descriptorMissing = described.descriptorLength == 0;
  }
  raw = std::move(described);
  reader.failure = {};
  return RESULT_OK;
}

// endRecordOffset is used without adding bytesBefore, unlike the offsets above. `comment` is
// resized before the read, so after a false its contents mean nothing.
bool ReadArchiveComment(ArchiveReader& reader, std::vector<uint8_t>& comment) {
  if (!reader.directory) return false;
  DirectoryCursor& cursor = *reader.directory;
  comment.resize(cursor.index->archiveCommentLength);
  return PositionSource(cursor.source,
                        cursor.index->endRecordOffset + zip::end_record::kFixedSize) == STATUS_OK &&
         ReadExactly(cursor.source, comment) == STATUS_OK;
}

// Counts the same whether the stored offsets include the bytes in front or not: bytesBefore 0 with
// a first header at 5000 gives 5000, and so does bytesBefore 5000 with a first header at 0.
uint64_t BytesInFront(const ArchiveReader& reader) {
  if (!reader.directory) return 0;
  const ArchiveIndex& index = *reader.directory->index;
  const uint64_t first = index.sortedLocalOffsets.empty()
                             ? index.directoryOffset
                             : std::min(index.sortedLocalOffsets.front(), index.directoryOffset);
  return index.bytesBefore + first;
}

// The returned pointer is borrowed: the file stays with the reader's entry source.
platform::File* EntryFile(ArchiveReader& reader) {
  ArchiveSource& source = reader.directory->entrySource;
  return source.bytes || !source.file ? nullptr : &*source.file;
}

}  // namespace quorvex
