// The central directory: finding the end record, and a cursor that reads one central header at a
// time.
//
// Invariants of a DirectoryCursor:
// - `bytesBefore` + `directoryOffset` + `directorySize` <= `endRecordOffset` (checked on opening,
//   without wrapping), so the directory the end record describes lies in front of it.
// - 0 <= `entryNumber` < max(`entryCount`, 1); `entryPosition`, `current` and `localHeaderOffset`
//   belong to entry `entryNumber` when `entryValid` is true, and are unspecified otherwise.
// - The cursor never moves past an entry that is not valid; going forward never rereads an
//   earlier header, going back always restarts at entry 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "reader/archive_source.h"
#include "reader/reader_status.h"

namespace quorvex {

// How far back from the end of the file the end record is searched for, and the window the
// search reads at a time: 1024 new bytes plus the 3 bytes of the previous window that a signature
// may straddle, and one more so that each window holds whole signatures at both ends.
inline constexpr uint32_t kEndRecordSearchSpan = 0xFFFF;
inline constexpr uint32_t kEndRecordSearchStep = 1024;
inline constexpr uint32_t kEndRecordSearchWindow = kEndRecordSearchStep + 4;

// Room for a stored name, terminator included: names of 260 bytes or more are refused.
inline constexpr size_t kNameBufferSize = 260;

// The fixed fields of one central header, each widened to 32 bits, and the DOS date and time split
// into its parts.
struct CentralRecord {
  uint32_t versionMadeBy = 0;
  uint32_t versionNeeded = 0;
  uint32_t flags = 0;
  uint32_t method = 0;
  uint32_t dosDateTime = 0;  // DOS time in the low 16 bits, DOS date in the high 16 bits
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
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
// deleter lives with the stream, which also keeps zlib out of this header.
struct EntryStream;
struct EntryStreamDeleter {
  void operator()(EntryStream* stream) const noexcept;
};

struct DirectoryCursor {
  DirectoryCursor(ArchiveSource directorySource, ArchiveSource dataSource)
      : source(std::move(directorySource)), entrySource(std::move(dataSource)) {}

  // Two reading positions on the same archive file: `source` walks the end record and the
  // central headers, `entrySource` reads local headers, extra fields and entry data. Each keeps
  // its own platform buffer, so extracting entry after entry reads both regions sequentially
  // instead of refilling one buffer twice per entry.
  ArchiveSource source;
  ArchiveSource entrySource;
  uint32_t entryCount = 0;  // central headers on this disk, from the end record
  uint32_t archiveCommentLength = 0;
  uint32_t bytesBefore = 0;  // bytes in the file ahead of the archive; added to stored offsets
  int32_t entryNumber = 0;
  uint32_t entryPosition = 0;  // archive-relative offset of the current central header
  bool entryValid = false;
  uint32_t endRecordOffset = 0;  // file offset
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;  // archive-relative
  CentralRecord current;
  uint32_t localHeaderOffset = 0;  // archive-relative, of the current entry
  std::unique_ptr<EntryStream, EntryStreamDeleter> stream;  // at most one open entry
};

// Searches the last kEndRecordSearchSpan bytes of the file backwards for the end record's
// signature, window by window; the match nearest the end wins.
// Return values: the file offset of the signature; none when the source is not seekable, the
// file is too short, no signature lies in the span, or a read failed or fell short.
std::optional<uint32_t> FindEndRecord(ArchiveSource& source);

// Finds and checks the end record, builds the cursor and places it on entry 0. A faulty first
// central header does not fail the opening; `entryValid` records it.
// Precondition: both sources are open on the same archive file.
// Return values: the cursor, owning both sources; none when there is no end record, it cannot be
// read in full, the archive spans disks (a disk number other than 0, or entry counts that differ),
// or the directory it describes would end after the record. The sources are then closed.
std::unique_ptr<DirectoryCursor> OpenDirectory(ArchiveSource source, ArchiveSource entrySource);

// Reads the central header at `entryPosition`. Each output may be null. With `nameBuffer`, the
// stored name is read into it and terminated.
// Precondition: nameBuffer is null or holds nameBufferSize bytes.
// Return values (no output is written unless STATUS_OK):
//   STATUS_OK        - the record, the local header offset and, if asked, the name
//   STATUS_BAD_CALL  - no cursor
//   STATUS_IO_ERROR  - the source cannot be positioned there, a read failed, or the file ended
//                      inside the header or its name (a truncated archive)
//   STATUS_BAD_RECORD - the signature is wrong, or a name was asked for and is nameBufferSize
//                       bytes or longer (refused, never cut)
ReaderStatus ReadCentralRecord(DirectoryCursor* cursor, CentralRecord* record,
                               uint32_t* localHeaderOffset, char* nameBuffer,
                               size_t nameBufferSize);

// Places the cursor on entry 0 and reads its header into `current`; `entryValid` tells whether
// that worked. Return values: STATUS_BAD_CALL without a cursor, else ReadCentralRecord's status.
ReaderStatus RewindDirectory(DirectoryCursor* cursor);

// Moves to the next entry and reads its header, only when the cursor exists, the current entry is
// valid and is not the last one; otherwise nothing changes.
void StepToNextEntry(DirectoryCursor* cursor);

// Places the cursor on entry `index`, walking forward, or from entry 0 when the index lies behind.
// Precondition: 0 <= index < entryCount.
// Return values:
//   STATUS_OK         - the cursor is on `index` and the entry is valid
//   STATUS_BAD_RECORD - the walk stopped short at (or on) an entry whose central header is faulty
//                       or unreadable; the cursor stays on that entry
//   STATUS_BAD_CALL   - no cursor
ReaderStatus SeekEntry(DirectoryCursor* cursor, int32_t index);

}  // namespace quorvex
