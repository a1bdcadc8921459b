// The archive as the reader sees it: an open file, or a ByteSource read at a position kept here
// (memory, a caller's source, or the parts of a split archive read as one), whether it can be
// positioned, whether a read has ever failed, and little-endian values read from it.
//
// Each fixed record is read with one File::Read call (ReadExactly) and decoded with its layout
// table; the platform layer buffers, so neighbouring records cost no further system call.
// Positions are 64-bit offsets from the start of the file, computed from archive fields in 64 bits
// so that no sum wraps unseen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/file.h"
#include "reader/byte_source.h"
#include "reader/reader_status.h"
#include "reader/split_source.h"
#include "zipformat/records.h"

namespace quorvex {

struct ArchiveSource {
  // Reads go to `bytes` when it is set, else to `file`. A split archive has both: its parts in
  // `bytes`, and in `file` the part the caller named, kept for its identity.
  std::optional<platform::File> file;
  std::shared_ptr<ByteSource> bytes;
  uint64_t position = 0;  // where the next read of `bytes` starts
  // A `zip -s` set, whose offsets are relative to their disk: the directory takes them to the
  // whole by the start of each part (PartStart).
  bool diskNumbered = false;
  // A position query made right after opening succeeded. Every operation that must position the
  // source fails (STATUS_IO_ERROR) when this is false.
  bool seekable = false;
  // A platform read reported failure; never cleared. It lets a one-byte read tell a failure from
  // the end of the file.
  bool readError = false;
};

// Opens `path` for reading, shared with other readers.
// Return values: the source; none when the file cannot be opened (RESULT_NO_FILE to the caller).
std::optional<ArchiveSource> OpenSource(const std::filesystem::path& path);

// A source over `bytes`, at position 0; always seekable.
ArchiveSource OpenSource(std::shared_ptr<ByteSource> bytes);

// Opens the parts of a split archive as one source, `named` (one of them) kept as its file.
// Return values: the source; none when a part cannot be opened.
std::optional<ArchiveSource> OpenSplitSource(const std::filesystem::path& named,
                                             const PartSet& set);

// The size of the archive. None when the source is not seekable or its size cannot be had.
std::optional<uint64_t> SourceSize(ArchiveSource& source);

// The number of parts the source's bytes lie in (1 unless it is a split archive), and where part
// `disk` starts in the whole (none past the last part).
uint64_t PartCount(const ArchiveSource& source);
std::optional<uint64_t> PartStart(const ArchiveSource& source, uint32_t disk);

// Moves the source to `position` (a 64-bit sum of archive fields, so that no wrap goes unseen).
// Return values:
//   STATUS_OK       - positioned
//   STATUS_IO_ERROR - the source is not seekable, or the platform refused the position
ReaderStatus PositionSource(ArchiveSource& source, uint64_t position);

// One read of itemSize * count bytes into `buffer`; sets `readError` when the platform reports a
// failure. Precondition: itemSize > 0 and buffer holds itemSize * count bytes.
// Return values: the number of whole items delivered (bytes delivered / itemSize). Fewer than
// `count` means the file ended or the read failed; `readError` tells which.
uint32_t ReadItems(ArchiveSource& source, void* buffer, uint32_t itemSize, uint32_t count);

// Reads exactly `bytes.size()` bytes with one call.
// Return values:
//   STATUS_OK       - all bytes arrived
//   STATUS_IO_ERROR - the read failed, or the file ended first (a truncated record)
ReaderStatus ReadExactly(ArchiveSource& source, std::span<uint8_t> bytes);

struct ByteRead {
  ReaderStatus status = STATUS_OK;
  bool present = false;  // a byte was delivered
  uint8_t value = 0;
};

// One byte, with one platform read.
// Return values:
//   {STATUS_OK, present, byte} - a byte
//   {STATUS_OK, not present}   - end of file (not a failure at this level)
//   {STATUS_IO_ERROR}          - the read failed, now or at any earlier read of this source
ByteRead ReadByte(ArchiveSource& source);

struct ValueRead {
  ReaderStatus status = STATUS_OK;
  uint32_t value = 0;  // 0 unless status is STATUS_OK
};

// Two or four bytes by ReadByte, least significant first.
// Return values:
//   {STATUS_OK, value}  - the value
//   {STATUS_IO_ERROR, 0} - a read failed, or the file ended inside the value (a truncated record)
ValueRead ReadUInt16(ArchiveSource& source);
ValueRead ReadUInt32(ArchiveSource& source);

// The next field of a record whose layout table lists `field` (width 2 or 4); as ReadUInt16 or
// ReadUInt32.
ValueRead ReadField(ArchiveSource& source, zip::FieldLayout field);

}  // namespace quorvex
