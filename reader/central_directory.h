// The central directory: finding the end record (and the Zip64 end record behind its locator),
// the index of every entry's central and local header made once when the archive is opened, and
// a cursor that decodes one central header at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/archive_source.h"
#include "reader/reader_status.h"
#include "zipformat/result_code.h"

namespace quorvex {

// How far back from the end of the file the end record is searched for, and the window the
// search reads at a time: 1024 new bytes plus the 3 bytes of the previous window that a signature
// may straddle, and one more so that each window holds whole signatures at both ends.
inline constexpr uint32_t kEndRecordSearchSpan = 0xFFFF;
inline constexpr uint32_t kEndRecordSearchStep = 1024;
inline constexpr uint32_t kEndRecordSearchWindow = kEndRecordSearchStep + 4;

// The fixed fields of one central header, the 32-bit ones widened to 32 bits and the sizes to 64
// (from the Zip64 extra block where the classic field is saturated), and the DOS date and time
// split into its parts.
struct CentralRecord {
  uint32_t versionMadeBy = 0;
  uint32_t versionNeeded = 0;
  uint32_t flags = 0;
  uint32_t method = 0;
  uint32_t dosDateTime = 0;  // DOS time in the low 16 bits, DOS date in the high 16 bits
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t nameLength = 0;
  uint32_t extraLength = 0;
  uint32_t commentLength = 0;
  uint32_t diskStart = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  // Split from dosDateTime as stored, not validated.
  uint32_t second = 0;  // 0..62, even
  uint32_t minute = 0;  // 0..63
  uint32_t hour = 0;    // 0..31
  uint32_t day = 0;     // 0..31
  uint32_t month = 0;   // 0 = January; 0xFFFFFFFF for a stored month of 0
  uint32_t year = 0;    // 1980..2107
};

// The open entry of a cursor (entry_stream.h). Declared here so the cursor can own it; the
// deleter lives with the stream, which also keeps the codec libraries out of this header.
struct EntryStream;
struct EntryStreamDeleter {
  void operator()(EntryStream* stream) const noexcept;
};

// What the AES block (zip::aes_extra) of an AES entry says, checked: a vendor version of 1 or 2,
// a strength of 1..3 and a method other than AES itself.
struct AesParameters {
  uint16_t vendorVersion = 0;
  uint8_t strength = 0;
  uint16_t method = 0;  // what the decrypted data is compressed with
};

// The current entry's local header as read once: where its data starts and its extra field.
struct LocalHeader {
  uint64_t dataStart = 0;    // archive-relative offset of the first data byte
  uint64_t extraOffset = 0;  // archive-relative offset of the local extra field
  uint32_t flags = 0;
  std::vector<uint8_t> extra;  // the local extra field
  // An AES entry's parameters, from its central extra field; its data starts with the salt.
  std::optional<AesParameters> aes;
  // The method the entry's data (decrypted) is compressed with: the central method, or an AES
  // entry's own.
  uint32_t dataMethod = 0;
};

// What opening learns about the archive: where its directory lies and where every entry's
// headers are. Built once, then never changed, so any number of cursors (one per thread) share it.
//
// Invariants:
// - `bytesBefore` + `directoryOffset` + `directorySize` <= the file offset of the first end
//   record (the Zip64 one when present), checked on opening in 64 bits, so the directory lies in
//   front of its end records.
// - `centralPositions` holds where the first `locationCount` entries' central headers are, in
//   directory order; the walk that built it went to the end of the directory's stated size and
//   stopped early only at a central header it could not read, so entries from `locationCount` on
//   are never valid. `sortedLocalOffsets` holds the local header offsets of the indexed entries
//   whose header decoded, in increasing order. Both grew with what was read, never with a count
//   the end records claim.
// - `entryCount` is what the directory holds: `locationCount` when the walk reached the end of
//   the directory; after an unreadable header, the stated count as far as the directory's size
//   can hold it (at least one more than `locationCount`: the unreadable entry), since the entries
//   behind it cannot be told apart from garbage. `statedEntryCount` is what the end records say;
//   a classic 16-bit count that equals `entryCount` modulo 65,536 is read as `entryCount` (the
//   field cannot hold more). The two differ only when the end records lie.
struct ArchiveIndex {
  uint64_t entryCount = 0;  // central headers on this disk
  uint64_t statedEntryCount = 0;
  uint32_t archiveCommentLength = 0;
  uint64_t bytesBefore = 0;      // bytes in the file ahead of the archive; added to stored offsets
  uint64_t endRecordOffset = 0;  // file offset of the classic end record
  bool zip64 = false;            // a Zip64 end record was found and used
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;            // archive-relative
  std::vector<uint64_t> centralPositions;  // archive-relative
  uint64_t locationCount = 0;
  std::vector<uint64_t> sortedLocalOffsets;
};

// One reader's place in an archive: its own two file positions and the entry it is on, over the
// shared index.
//
// Invariants: 0 <= `entryNumber` < max(entryCount, 1); `entryPosition`, `current`,
// `localHeaderOffset`, `storedName` and `centralExtra` belong to entry `entryNumber` when
// `entryValid` is true, and are unspecified otherwise.
struct DirectoryCursor {
  DirectoryCursor(ArchiveSource directorySource, ArchiveSource dataSource,
                  std::shared_ptr<const ArchiveIndex> archiveIndex)
      : source(std::move(directorySource)),
        entrySource(std::move(dataSource)),
        index(std::move(archiveIndex)),
        entryCount(index->entryCount),
        bytesBefore(index->bytesBefore) {}

  // Two reading positions on the same archive file: `source` walks the end record and the
  // central headers, `entrySource` reads local headers, extra fields and entry data. Each keeps
  // its own platform buffer, so extracting entry after entry reads both regions sequentially
  // instead of refilling one buffer twice per entry.
  ArchiveSource source;
  ArchiveSource entrySource;
  std::shared_ptr<const ArchiveIndex> index;
  // The index's values read on every step, kept beside the cursor's own.
  const uint64_t entryCount;
  const uint64_t bytesBefore;
  uint64_t entryNumber = 0;
  uint64_t entryPosition = 0;  // archive-relative offset of the current central header
  bool entryValid = false;
  CentralRecord current;
  uint64_t localHeaderOffset = 0;     // archive-relative, of the current entry
  std::vector<uint8_t> storedName;    // the current entry's name as stored
  std::vector<uint8_t> centralExtra;  // the current entry's central extra field
  // Room kept for the next local header: its name (to compare) and its extra field.
  std::vector<uint8_t> localName;
  std::vector<uint8_t> spareExtra;
  // The current entry's local header, once read (CheckLocalHeader); reset when the cursor moves.
  std::optional<LocalHeader> local;
  // CheckLocalHeader takes a method this reader does not decode (only while an entry is being
  // described for a listing: DescribeEntry with MethodCheck::kAny).
  bool anyMethod = false;
  // Plain words for the last failure found below the public operations ("" when none said more
  // than its status).
  std::string failureDetail;
  std::unique_ptr<EntryStream, EntryStreamDeleter> stream;  // at most one open entry
  // The stream closed last, kept for its buffers and decoder: the next entry reuses them.
  std::unique_ptr<EntryStream, EntryStreamDeleter> spareStream;
};

// Searches the last kEndRecordSearchSpan bytes of the file backwards for the end record's
// signature, window by window; the match nearest the end wins.
// Return values: the file offset of the signature; none when the source is not seekable, the
// file is too short, no signature lies in the span, or a read failed or fell short.
std::optional<uint64_t> FindEndRecord(ArchiveSource& source);

// What an archive that is one part of a split (spanned) archive is called when it is opened: a
// part ahead of the last has no end record and its first part starts with the spanning marker;
// the last part's end records name a disk other than the first. Either way a reader of one file
// cannot read it, and the user can do something about it.
inline constexpr std::string_view kSplitArchivePart =
    "part of a split archive: join the parts first, or open the last part";

// Finds and checks the end record (and the Zip64 end record its locator points at), builds the
// cursor, walks the directory once to index every entry, and places the cursor on entry 0. A
// faulty central header does not fail the opening; the index stops there and `entryValid` tells
// about entry 0. Where a locator's signature leads to no usable Zip64 end record while the classic
// record holds a real value in every field, the classic record is used alone.
// Precondition: both sources are open on the same archive file.
// Return values: the cursor, owning both sources; none when there is no end record, it cannot be
// read in full, the archive spans disks (a disk number other than 0 - or, beside a Zip64 end
// record, other than its placeholder - or entry counts that differ), the directory it describes
// would end after the record, a Zip64 end record disagrees with a real value of the classic one
// or lies outside the file, or the index does not fit in memory. `failure` then says which
// (RESULT_NO_FILE, in plain words), and the sources are closed.
std::unique_ptr<DirectoryCursor> OpenDirectory(ArchiveSource source, ArchiveSource entrySource,
                                               Failure& failure);

// A cursor over an index another cursor built, on its own two sources: for a second reader of the
// same archive, which reads the directory no more. Placed on entry 0.
// Precondition: both sources are open on the archive file the index was built from.
std::unique_ptr<DirectoryCursor> OpenDirectory(ArchiveSource source, ArchiveSource entrySource,
                                               std::shared_ptr<const ArchiveIndex> index);

// The current entry's comment bytes, read from behind its central header (the cursor's `source`
// moves; every other read positions it anew). Empty when the entry has none, or when it cannot be
// read in full: a comment tells, it never decides whether an entry is readable.
// Precondition: `entryValid`.
std::vector<uint8_t> ReadEntryComment(DirectoryCursor& cursor);

// The archive comment's bytes, behind the end record; empty when none or unreadable.
std::vector<uint8_t> ReadArchiveComment(DirectoryCursor& cursor);

// Decodes the Zip64 extra block of a header's extra field into the saturated values: `size` and
// `compressed` when they hold 0xFFFFFFFF, then `offset` (null for a local header, which has none)
// and `disk` likewise, in that order, each read only when saturated.
// Return values: true when every saturated value was found; false when the block is missing or
// too short for them.
bool ApplyZip64Extra(std::span<const uint8_t> extra, uint64_t& size, uint64_t& compressed,
                     uint64_t* offset, uint32_t* disk);

// Reads the central header at `entryPosition` (its fixed part, then name and extra field, one
// read each) into `current`, `localHeaderOffset`, `storedName` and `centralExtra`.
// Return values:
//   STATUS_OK         - read and decoded
//   STATUS_BAD_CALL   - no cursor
//   STATUS_IO_ERROR   - the source cannot be positioned there, a read failed, or the file ended
//                       inside the header (a truncated archive)
//   STATUS_BAD_RECORD - the signature is wrong, or a saturated field has no Zip64 value
ReaderStatus ReadCentralRecord(DirectoryCursor* cursor);

// Places the cursor on entry 0 and reads its header; `entryValid` tells whether that worked.
// Return values: STATUS_BAD_CALL without a cursor, else ReadCentralRecord's status.
ReaderStatus RewindDirectory(DirectoryCursor* cursor);

// Places the cursor on entry `index` straight from the index; staying on the current entry reads
// nothing.
// Precondition: 0 <= index < entryCount.
// Return values:
//   STATUS_OK         - the cursor is on `index` and the entry is valid
//   STATUS_BAD_RECORD - the entry, or one in front of it, has a faulty or unreadable central
//                       header; the cursor stays on the first such entry
//   STATUS_BAD_CALL   - no cursor
ReaderStatus SeekEntry(DirectoryCursor* cursor, uint64_t index);

// Checks that the current entry's local header and data, [localHeaderOffset, dataEnd), share no
// byte with another entry's local header or data, nor with the central directory: no other entry
// starts at the same offset and the next local header (or the directory) starts at or after
// `dataEnd`.
// Return values: STATUS_OK; STATUS_BAD_RECORD when they overlap (`failureDetail` says so).
ReaderStatus CheckNoOverlap(DirectoryCursor& cursor, uint64_t dataEnd);

}  // namespace quorvex
