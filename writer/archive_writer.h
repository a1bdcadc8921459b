// The archive writer: creates the archive file, takes entries one at a time and, when closed,
// writes the central directory and the end record.
//
// Invariants:
// - Every offset the records carry is a value of `writePosition`, which advances by the sizes of
//   the records as laid out (header, data, central header, end record).
// - `writePosition` equals the output's real length whenever no call is in progress, also after a
//   failed entry (its bytes stay in the file, unreferenced).
// - Every write is checked: a header, name, extra field or end record that does not reach the file
//   in full fails the operation that wrote it.
// - Nothing is recorded that the records cannot express: entry counts, sizes and offsets stay
//   within their 16- and 32-bit fields.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "zipformat/records.h"
#include "zipformat/result_code.h"

namespace quorvex {

struct DeflateCompressor;

// Size of the writer's data buffer: the compressor's output stage and the stored copy's buffer.
inline constexpr uint32_t kDataBufferSize = 16384;

// The level the described entries are deflated at.
inline constexpr int32_t kDefaultCompressionLevel = 8;

// What a caller may choose for one entry beyond its name and source. The defaults are what the
// described AddEntry does.
struct EntryOptions {
  // 0 stores; 1..8 deflate at that level. Names with an archive extension are stored at any level.
  int32_t level = kDefaultCompressionLevel;
  // Told the byte count of every read from the source, as it happens; returning false stops the
  // entry, which then fails as RESULT_WRITE_FAILED.
  std::function<bool(uint32_t)> onRead;
};

// Longest entry name in UTF-8 bytes (the buffer holds 260 bytes, terminator included).
inline constexpr uint32_t kMaxNameBytes = 259;

// The writer's description of one entry: values of the local and central headers.
struct EntryHeader {
  uint16_t versionMadeBy = zip::kVersionMadeBy;
  uint16_t versionNeeded = zip::kVersionNeeded;
  uint16_t flags = 0;  // central flags; provisional 0x0008, final 0x0002 (deflated) or 0 (stored)
  uint16_t method = 0;
  uint32_t dosDateTime = 0;  // DOS date in the high half, time in the low half
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t nameLength = 0;
  uint32_t localExtraLength = zip::extended_timestamp::kLocalSize;
  uint32_t centralExtraLength = zip::extended_timestamp::kCentralSize;
  uint32_t commentLength = 0;
  uint16_t diskStart = 0;
  uint16_t internalAttributes = 0;
  uint16_t localFlags = 0;  // flag word of the local header; equals `flags` in the final header
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
  std::array<uint8_t, zip::extended_timestamp::kLocalSize> localExtra{};
  std::array<uint8_t, zip::extended_timestamp::kCentralSize> centralExtra{};
  std::array<char, kMaxNameBytes + 2> name{};  // UTF-8, NUL-terminated
};

struct ArchiveWriter {
  ArchiveWriter();
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  std::optional<platform::File> output;
  bool ownsOutput = false;
  ResultCode stickyError = RESULT_OK;  // once set, never cleared
  uint32_t writePosition = 0;
  bool closed = false;
  std::vector<EntryHeader> entries;  // entries added successfully, in order
  uint64_t directoryBytes = 0;       // size of the central headers that `entries` will make
  std::unique_ptr<DeflateCompressor> compressor;  // created at the first deflated entry

  // The entry being added; no meaning between entries.
  uint32_t sourceAttributes = 0;
  int64_t sourceAccessTime = 0;
  int64_t sourceWriteTime = 0;
  int64_t sourceCreationTime = 0;
  uint32_t sourceDosDateTime = 0;
  int32_t sourceSize = 0;       // -1: not available
  uint64_t sourceFileSize = 0;  // the full size, for the checks against the records' limits
  uint32_t bytesRead = 0;
  uint32_t runningCrc = 0;
  platform::File* sourceFile = nullptr;
  std::optional<platform::File> ownedSourceFile;  // the file behind `sourceFile` when owned
  bool ownsSourceFile = false;
  std::optional<std::span<const uint8_t>> sourceBytes;  // the source when it is in memory
  const EntryOptions* entryOptions = nullptr;
  bool sourceStopped = false;  // EntryOptions::onRead asked to stop
  uint32_t dataSize = 0;
  bool drainFailed = false;  // a compressor output stage did not reach the file in full
  std::unique_ptr<std::array<uint8_t, kDataBufferSize>> dataBuffer;
};

// Creates (or truncates) the archive file at `path`.
// Return values: RESULT_OK; RESULT_BAD_STATE (not an empty writer); RESULT_NO_FILE.
ResultCode CreateOutput(ArchiveWriter& writer, std::u16string_view path);

// Writes `count` bytes at the output's position; returns how many reached it (0 on failure).
// With no output, records RESULT_BAD_STATE as the sticky error.
uint32_t WriteOutput(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count);

// Positions the output `position` bytes from its start. False with no output (RESULT_BAD_STATE
// recorded) or when the platform cannot position it.
bool SeekOutput(ArchiveWriter& writer, uint32_t position);

// Writes the central directory and the end record unless already closed, marks the writer
// closed and closes the output.
// Return values: RESULT_OK (also for a second close, which writes nothing); RESULT_WRITE_FAILED
// (a central header, the end record or the final flush fell short).
ResultCode CloseWriter(ArchiveWriter& writer);

// The steps of CloseWriter. WriteCentralDirectory stops writing at the first header that falls
// short and then omits the end record.
ResultCode WriteCentralDirectory(ArchiveWriter& writer);
bool WriteCentralHeader(ArchiveWriter& writer, const EntryHeader& entry);
bool WriteEndRecord(ArchiveWriter& writer, uint32_t count, uint32_t size, uint32_t offset);

// Frees the compressor and the writer; runs after CloseWriter or a failed CreateOutput.
void ReleaseWriter(std::unique_ptr<ArchiveWriter> writer);

// Adds the file at `sourcePath` under `name` (both NUL-terminated; null means missing): writes a
// provisional local header, the data (deflated at level 8, or stored when the name ends in an
// archive extension), then rewrites the header in place with the final CRC, sizes and flags.
// Return values:
//   RESULT_OK                the entry is recorded for the central directory;
//   RESULT_EARLIER_FAILURE / RESULT_ALREADY_CLOSED  the writer takes no more entries;
//   RESULT_BAD_ARGUMENTS     name or path missing, name empty or too long (nothing written);
//   RESULT_NO_FILE           the source cannot be opened or described (nothing written);
//   RESULT_WRITE_FAILED      a header or the data fell short, the compressor failed, or the entry
//                            would pass a limit of the records (then nothing is written);
//   RESULT_SEEK_FAILED       the output could not be positioned for the rewrite;
//   RESULT_BAD_STATE         a step found no file open.
// After a failure that wrote bytes, they stay in the file unreferenced and `writePosition` is the
// output's real end.
ResultCode AddEntry(ArchiveWriter& writer, const char16_t* name, const char16_t* sourcePath);
ResultCode AddEntry(ArchiveWriter& writer, const char16_t* name, const char16_t* sourcePath,
                    const EntryOptions& options);

// As AddEntry, with `bytes` as the data: a regular file the owner may read and write, with the
// current time as its times.
ResultCode AddMemoryEntry(ArchiveWriter& writer, const char16_t* name,
                          std::span<const uint8_t> bytes, const EntryOptions& options = {});

// Adds a directory entry (a '/' is appended to `name` when missing): stored, no data, directory
// attributes, with `lastWrite` as its times when given, else the current time.
// Return values: as AddEntry.
ResultCode AddDirectoryEntry(ArchiveWriter& writer, const char16_t* name,
                             std::optional<platform::FileTime> lastWrite = std::nullopt);

// Appends an entry that another writer has written: `length` bytes of `bytes` from `from` hold
// its local header and data as that writer wrote them (they do not depend on where they lie), and
// `header` is what it recorded for them. The entry is recorded at this writer's position, so the
// archive is byte for byte what adding the same source here would have made.
// Return values: RESULT_OK; RESULT_EARLIER_FAILURE / RESULT_ALREADY_CLOSED; RESULT_WRITE_FAILED
// (a limit of the records would pass, nothing written; or the copy fell short, the bytes stay
// unreferenced); RESULT_NO_FILE (`bytes` could not be read).
ResultCode AppendWrittenEntry(ArchiveWriter& writer, EntryHeader header, platform::File& bytes,
                              uint64_t from, uint32_t length);

// True when the name's last extension is one of the archive formats that are stored, not
// deflated (".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"; ASCII case ignored).
bool IsStoredExtension(std::u16string_view name);

// The source file of the entry being added. OpenEntrySource opens and owns it; AttachEntrySource
// takes a file the caller keeps open. Both read its attributes, size and times (or, for a file
// that cannot be positioned, use the local time and an unknown size).
ResultCode OpenEntrySource(ArchiveWriter& writer, const char16_t* path);
ResultCode AttachEntrySource(ArchiveWriter& writer, platform::File& file);
ResultCode ReadSourceFileInfo(ArchiveWriter& writer, platform::File& file);
// Reads up to `count` bytes, counting them and running the CRC. 0 at end of file and on a read
// failure (the entry then ends there).
int32_t ReadEntrySource(ArchiveWriter& writer, uint8_t* buffer, uint32_t count);
void CloseEntrySource(ArchiveWriter& writer);

// The entry data. Both set `dataSize`.
ResultCode StoreEntryData(ArchiveWriter& writer);
ResultCode DeflateEntryData(ArchiveWriter& writer, EntryHeader& header);

// False when any byte of the header did not reach the output. Does not move `writePosition`.
bool WriteLocalHeader(ArchiveWriter& writer, const EntryHeader& header);

}  // namespace quorvex
