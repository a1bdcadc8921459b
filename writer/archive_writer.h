// The archive writer: creates the archive, takes entries one at a time and, when closed, writes
// the central directory and the end record.
//
// Invariants:
// - The archive is written to a temporary file beside its target and renamed over the target only
//   when it is complete and the file system failed none of its writes or positioning steps; any
//   other outcome removes the temporary file, so the target is either the old file or the whole
//   new archive.
// - Every byte of the archive passes through `output`, which counts what reached the file: every
//   offset the records carry is the output's position when the record began, never a sum kept
//   by hand, so it stays true after a failed entry (its bytes stay in the file, unreferenced).
// - Every write is checked: a header, name, extra field or end record that does not reach the file
//   in full fails the operation that wrote it.
// - Values that a 16- or 32-bit field cannot carry go into Zip64 records, and only then: an
//   archive whose every value fits is written exactly as without them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/unfinished_file.h"
#include "writer/byte_sink.h"
#include "zipformat/records.h"
#include "zipformat/result_code.h"

namespace quorvex {

struct DeflateCompressor;
class BufferDeflater;
class WorkerBudget;
class ChunkSlots;
struct EntrySealing;
class CentralRecords;

// Size of the writer's data buffer: the compressor's output stage and the stored copy's buffer.
inline constexpr uint32_t kDataBufferSize = zip::kDataBlockSize;

// The level the described entries are deflated at.
inline constexpr int32_t kDefaultCompressionLevel = 8;

// How an entry's data is encrypted: AES (the AE-2 or AE-1 form, with a strength of 1..3 for
// 128/192/256-bit keys) or the traditional cipher, with `password`, which outlives the entry.
struct EntryEncryption {
  bool aes = true;
  uint8_t aesStrength = zip::aes_extra::kStrength256;
  uint16_t aesVersion = zip::aes_extra::kVersionAe2;
  std::span<const uint8_t> password;
};

// What a caller may choose for one entry beyond its name and source. The defaults are what the
// described AddEntry does.
struct EntryOptions {
  // 0 stores; 1..8 deflate at that level (1..12 for an entry in chunks, see chunked_deflate.h).
  // Names with an archive extension are stored at any level but the highest (buffer_deflater.h).
  int32_t level = kDefaultCompressionLevel;
  // The method of an entry that is not stored: deflate, or one of write_methods.h (bzip2, LZMA,
  // xz, Zstandard) at `methodLevel` in its range, 0 taking the method's own default.
  uint16_t method = zip::kMethodDeflated;
  int32_t methodLevel = 0;
  // Told the byte count of every read from the source, as it happens; returning false stops the
  // entry, which then fails as RESULT_WRITE_FAILED.
  std::function<bool(uint32_t)> onRead;
  // A Unix mode word (type and permission bits) for the entry: the header then names Unix as its
  // host and carries the word as the high half of the external attributes. A symbolic link is
  // stored with the link type and its target as the data.
  std::optional<uint32_t> unixMode;

  // What the entry records of its source as the archive commands write it, in place of the
  // described headers: with records, the extended timestamp carries the modification time (and
  // the access time when asked) instead of all three times, and where the platform keeps Unix
  // modes, `mode` makes Unix the host with the source's whole mode word (type, permissions,
  // setuid/setgid/sticky) and `owner` adds the owner block with its uid and gid.
  struct SourceRecords {
    bool mode = false;
    bool owner = false;
    bool accessTime = false;
    // The mode word's permissions as a reproducible archive records them: 0755 for folders and
    // files with an execute bit, 0644 for other files, 0777 for links; no setuid, setgid, sticky
    // or read-only attribute.
    bool normalisedMode = false;
  };
  std::optional<SourceRecords> records;
  // A deflated entry whose data came out no smaller than the source is written again, stored,
  // so no entry is larger than its data and headers. A source that fits kWholeSourceBytes is
  // read once, into memory; a larger one is read again from its start.
  bool storeWhenLarger = false;
  // A deflated entry of known size is compressed as independent chunks (chunked_deflate.h): on
  // this thread, or on helpers borrowed from `chunkHelpers` (none: this thread alone; the bytes
  // are the same either way). Off: one stream by our compressor, as described.
  bool chunked = false;
  WorkerBudget* chunkHelpers = nullptr;
  // The chunks in memory that this entry shares with the writer's other entries (none: only its
  // own window bounds them).
  ChunkSlots* chunkSlots = nullptr;
  // Seconds since 1970: no time the entry records is later (a later one becomes this one).
  std::optional<int64_t> latestTime;
  // The entry's comment in the central header (at most kMaxCommentBytes); a non-ASCII byte in it
  // sets the UTF-8 flag, as one in the name does.
  std::string_view comment;
  // Encrypts the entry (entry_sealing.h). Directory entries, which hold no data, are not.
  std::optional<EntryEncryption> encryption;
};

// The largest source that storeWhenLarger holds in memory while it is deflated.
inline constexpr uint32_t kWholeSourceBytes = uint32_t{1} << 20;

// The host number of Unix in the high byte of "version made by".
inline constexpr uint16_t kHostUnix = 3;

// Longest entry name in UTF-8 bytes: what the headers' 16-bit length field can carry.
inline constexpr uint32_t kMaxNameBytes = 0xFFFF;
// Longest comment of an entry or of the archive, likewise.
inline constexpr uint32_t kMaxCommentBytes = 0xFFFF;

// Longest blocks after the Zip64 one: the described extended timestamp (all three times), or the
// recorded one (modification and access time) with the owner block.
// An AES entry's block comes last in both.
inline constexpr uint32_t kMaxLocalRecords =
    std::max<uint32_t>(zip::extended_timestamp::kLocalSize,
                       zip::extra_block::kHeaderSize + 1 + 2 * zip::extended_timestamp::kTimeSize +
                           zip::unix_owner::kSize) +
    zip::aes_extra::kSize;
inline constexpr uint32_t kMaxCentralRecords =
    zip::extended_timestamp::kCentralSize + zip::unix_owner::kSize + zip::aes_extra::kSize;

// Longest extra fields the writer makes: those blocks, after a Zip64 block when needed (in the
// central header at most three values: both sizes and the local header offset).
inline constexpr uint32_t kMaxLocalExtra = zip::zip64_extra::kLocalSize + kMaxLocalRecords;
inline constexpr uint32_t kMaxCentralExtra =
    zip::extra_block::kHeaderSize + 3 * zip::zip64_extra::kValueSize + kMaxCentralRecords;

// The writer's description of one entry: values of the local and central headers. Sizes and the
// offset are the true 64-bit values; the headers carry the marker and a Zip64 block for those that
// do not fit.
struct EntryHeader {
  uint16_t versionMadeBy = zip::kVersionMadeBy;
  uint16_t versionNeeded = zip::kVersionNeeded;
  uint16_t flags = 0;  // central flags; provisional 0x0008, final 0x0002 (deflated) or 0 (stored)
  uint16_t method = 0;
  uint16_t dataMethod = 0;   // what the data is compressed with: `method`, unless AES (99)
  uint32_t dosDateTime = 0;  // DOS date in the high half, time in the low half
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t nameLength = 0;
  uint32_t localExtraLength = zip::extended_timestamp::kLocalSize;      // with the Zip64 block
  uint32_t centralExtraLength = zip::extended_timestamp::kCentralSize;  // `centralExtra`'s part
  uint16_t diskStart = 0;
  uint16_t internalAttributes = 0;
  uint16_t localFlags = 0;  // flag word of the local header; equals `flags` in the final header
  uint32_t externalAttributes = 0;
  uint64_t localHeaderOffset = 0;
  // The local header carries the sizes in a Zip64 block (reserved when the entry might need it,
  // before its size is known); the central header then carries them there too.
  bool zip64Sizes = false;
  // The blocks after any Zip64 one: the "UT" block, then the owner block when recorded.
  std::array<uint8_t, kMaxLocalRecords> localExtra{};
  std::array<uint8_t, kMaxCentralRecords> centralExtra{};
  // The chunk table block of an entry deflated in chunks, at the end of the central extra field;
  // empty for any other entry.
  std::vector<uint8_t> chunkTable;
  std::string name;     // UTF-8, '/' separating its components
  std::string comment;  // the entry comment, after the central extra field
  // An entry copied from another archive (CopyRawEntry): its whole central header, offset
  // included, written as it stands in place of one made from the fields above.
  std::vector<uint8_t> copiedCentral;
};

// The archive file as the writer sees it. Every write and positioning step goes through here and
// is counted: `Position` is where the next byte goes, `End` how long the file is.
//
// An output made by CreateInMemory holds entries on their way into another writer's archive: its
// bytes stay in memory up to a limit, and only an entry that grows past it moves to a temporary
// file beside the archive (created then). Either way TakeWritten hands the bytes over and the
// output starts again, empty, at position 0.
class ArchiveOutput {
 public:
  // Creates the temporary file beside `target` (unnamed until Commit where the file system
  // allows, unless `naming` asks for a name). False when it cannot be created.
  bool Create(const std::filesystem::path& target,
              platform::UnfinishedFile::Naming naming = platform::UnfinishedFile::Naming::kNamed);
  // Copies `length` bytes of `source` from `offset` to the position (File::CopyFrom); false, with
  // the output failed, when not all of them arrived.
  bool CopyFrom(platform::File& source, uint64_t offset, uint64_t length);

  // Starts an output in memory for the archive at `target`, whose file has the identity
  // `archive`, to replace the file of identity `replaced` (none: nothing is there), so that a
  // source which is either is still recognised. Writes stay in memory until the bytes would pass
  // `memoryLimit`.
  void CreateInMemory(const std::filesystem::path& target,
                      std::optional<platform::FileIdentity> archive,
                      std::optional<platform::FileIdentity> replaced, size_t memoryLimit,
                      platform::UnfinishedFile::Naming naming);
  // Starts an output that hands its bytes to `sink` in order, through a buffer: it cannot be
  // positioned, so the archive gets the streaming layout (Streaming). Temporary files of entries
  // on their way (AddAll's jobs) go beside `scratchTarget`, a name in a folder for such files.
  void CreateOnSink(std::shared_ptr<ByteSink> sink, const std::filesystem::path& scratchTarget);
  // Starts an output in memory that is the archive itself: Commit hands the whole of it to
  // `deliver` (which takes the bytes and returns true, or refuses them). No limit applies.
  void CreateForMemory(std::function<bool(std::vector<uint8_t>&)> deliver,
                       const std::filesystem::path& scratchTarget);
  // Starts an output written at positions of `sink`, as a file is (the archive gets a file's
  // layout), through a buffer of contiguous bytes. Temporary files go beside `scratchTarget`.
  void CreateOnPositionedSink(std::shared_ptr<PositionedSink> sink,
                              const std::filesystem::path& scratchTarget);
  bool IsOpen() const {
    return file_.has_value() || inMemory_ || sink_ != nullptr || placed_ != nullptr;
  }

  // The streaming layout: every entry's local header has bit 3 and zeros for its CRC-32 and
  // sizes, which a data descriptor after its data carries (8-byte sizes where the header has a
  // Zip64 block), and nothing is ever rewritten in place. Always so on a sink; an output in memory
  // that holds entries for a streaming archive is told so (UseStreamingLayout).
  bool Streaming() const { return streaming_; }
  void UseStreamingLayout() { streaming_ = true; }
  // False for a sink: a position other than the current one cannot be reached.
  bool Seekable() const { return sink_ == nullptr; }
  platform::UnfinishedFile::Naming Naming() const { return naming_; }

  // What an output in memory holds: the bytes themselves, or (after they passed the limit) the
  // temporary file that holds them, gone with this value.
  struct Written {
    std::vector<uint8_t> bytes;
    std::optional<platform::UnfinishedFile> spilled;  // none: the bytes are in `bytes`
    uint64_t length = 0;
  };
  // Hands over what an output in memory holds and starts it again empty; `recycled` becomes the
  // next memory buffer (its capacity is reused). False (and nothing handed over) when the
  // temporary file could not be completed.
  bool TakeWritten(Written& written, std::vector<uint8_t> recycled = {});

  // An output in memory (CreateInMemory) told that the entry it takes next has `sourceBytes` of
  // content moves to its temporary file at once when that is far more than it may hold: the
  // entry would pass the limit in any case, after filling it.
  void ExpectLongEntry(uint64_t sourceBytes);

  // Writes at the position; returns how many bytes reached the file (0 on failure).
  uint32_t Write(const uint8_t* bytes, uint32_t count);
  // False when the platform cannot position the file. A sink is "positioned" only where it is.
  bool SeekTo(uint64_t position);
  // After a failed step: the position becomes the file's real end, where the next record begins.
  bool SeekToRealEnd();
  // Cuts the file back to `size` bytes and positions it there (an entry that could not be
  // described is removed whole). A sink cannot take bytes back: false (the bytes stay there,
  // unreferenced, and the archive is still whole) unless nothing is to be cut.
  bool CutBack(uint64_t size);

  uint64_t Position() const { return position_; }
  uint64_t End() const { return end_; }
  // The file system failed a write or a positioning step (a full disk, a short write, an I/O
  // error): the archive cannot be trusted and is never put in place.
  bool Failed() const { return failures_ != 0; }
  uint32_t Failures() const { return failures_; }

  // The identity of the temporary file, to recognise a source that is the archive itself.
  const std::optional<platform::FileIdentity>& Identity() const { return identity_; }
  const std::filesystem::path& Target() const { return target_; }
  // The identity of the file at the target, which the archive will replace: asked of the file
  // system each time, except for an output in memory, which was told it once.
  std::optional<platform::FileIdentity> TargetIdentity() const;
  // The temporary file's path; empty while it is unnamed (or there is none).
  const std::filesystem::path& TemporaryPath() const;

  // Closes the file and renames it over the target. False (and the temporary file removed) when
  // the output failed at any time, the last bytes cannot be written, or the rename fails.
  bool Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Discard();

 private:
  void Fail() { ++failures_; }
  // Moves the bytes held in memory to a new temporary file, where later writes go.
  bool Spill();
  // Hands the sink what its buffer holds. False (and the output failed) when it refuses them.
  bool FlushSink();
  // Writes at the position of a positioned sink, through `sinkBuffer_`.
  uint32_t WritePlaced(const uint8_t* bytes, uint32_t count);
  // Hands a positioned sink what its buffer holds, at `bufferStart_`. False (and the output
  // failed) when it refuses them.
  bool FlushPlaced();

  std::shared_ptr<ByteSink> sink_;
  std::shared_ptr<PositionedSink> placed_;
  // Bytes not yet handed to the sink; for a positioned sink, those that go at `bufferStart_`.
  std::vector<uint8_t> sinkBuffer_;
  uint64_t bufferStart_ = 0;
  bool streaming_ = false;
  std::function<bool(std::vector<uint8_t>&)> deliver_;  // CreateForMemory's taker

  platform::File& File() { return file_->file(); }

  std::optional<platform::UnfinishedFile> file_;
  platform::UnfinishedFile::Naming naming_ = platform::UnfinishedFile::Naming::kNamed;
  bool inMemory_ = false;  // made by CreateInMemory: `memory_` holds the bytes until a spill
  std::vector<uint8_t> memory_;
  size_t memoryLimit_ = 0;
  std::optional<platform::FileIdentity> replaced_;  // an output in memory: the target's file
  std::optional<platform::FileIdentity> identity_;
  std::filesystem::path target_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
  uint32_t failures_ = 0;
};

// The entry being added: its source and what has been read of it. It lives for one AddEntry.
struct EntrySource {
  uint32_t sourceAttributes = 0;
  std::optional<uint32_t> sourceMode;  // the Unix mode word, where the platform keeps one
  std::optional<std::array<uint32_t, 2>> sourceOwner;  // uid and gid, likewise
  int64_t sourceAccessTime = 0;
  int64_t sourceWriteTime = 0;
  int64_t sourceCreationTime = 0;
  uint32_t sourceDosDateTime = 0;
  int64_t sourceSize = 0;  // the size announced before reading; -1: not available
  uint64_t bytesRead = 0;
  uint32_t runningCrc = 0;
  bool readFailed = false;  // a read of the source failed: the entry cannot be whole
  platform::File* sourceFile = nullptr;
  std::optional<platform::File> ownedSourceFile;  // the file behind `sourceFile` when we opened it
  std::optional<platform::FileIdentity> identity;
  std::optional<std::span<const uint8_t>> sourceBytes;  // the source when it is in memory
  // The whole source when it is in memory (`sourceBytes` is what is left of it to read).
  std::optional<std::span<const uint8_t>> wholeBytes;
  const EntryOptions* options = nullptr;        // none: the defaults
  const EntryEncryption* encryption = nullptr;  // the options' encryption, for an entry with data
  bool stopped = false;                         // EntryOptions::onRead asked to stop
  bool rereading = false;  // read again from its start to be stored: progress has counted it
};

struct ArchiveWriter {
  ArchiveWriter();
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  ArchiveOutput output;
  ResultCode stickyError = RESULT_OK;  // once set, never cleared
  bool closed = false;
  // Entries added successfully, in order: those packed already (PackEntries), then `entries`.
  std::unique_ptr<CentralRecords> packed;
  std::vector<EntryHeader> entries;
  std::unique_ptr<DeflateCompressor> compressor;  // created at the first deflated entry
  std::unique_ptr<std::array<uint8_t, kDataBufferSize>> dataBuffer;
  // A whole source of storeWhenLarger, made at the first such entry (kWholeSourceBytes).
  std::unique_ptr<uint8_t[]> wholeSource;
  // The deflater of entries in chunks (chunked_deflate.h), kept for the next entry of its level.
  std::unique_ptr<BufferDeflater> bufferDeflater;
  int32_t bufferDeflaterLevel = 0;
  // The cipher of encrypted entries, made at the first one (entry_sealing.h).
  std::unique_ptr<EntrySealing> sealing;

  EntrySource source;   // the entry being added; no meaning between entries
  std::string comment;  // the archive's, after the end record (at most kMaxCommentBytes)
};

// The offset at which the next record begins: the output's count of the bytes written.
inline uint64_t WritePosition(const ArchiveWriter& writer) {
  return writer.output.Position();
}

// Moves the recorded entries into packed central records (central_records.h), which keep only
// the bytes the central directory will hold; the records pass to an unnamed file beside the
// archive past `memoryBound` bytes. Entries recorded later are packed at the next call (or written
// from `entries` at the close, after the packed ones). Packing leaves every byte of the archive
// as it was; an entry's EntryHeader is gone once packed. False when the records could not be kept
// (the close then fails).
bool PackEntries(ArchiveWriter& writer, size_t memoryBound);

// Creates the archive at `path`: a temporary file beside it that CloseWriter puts in place, named
// unless `naming` allows an unnamed one (the entries a job spills to disk are made alike).
// Return values: RESULT_OK; RESULT_BAD_STATE (not an empty writer); RESULT_NO_FILE (the path is a
// directory or a read-only file, or no file can be created beside it).
ResultCode CreateOutput(
    ArchiveWriter& writer, const std::filesystem::path& path,
    platform::UnfinishedFile::Naming naming = platform::UnfinishedFile::Naming::kNamed);

// Writes `count` bytes at the output's position; returns how many reached it (0 on failure).
// With no output, records RESULT_BAD_STATE as the sticky error.
uint32_t WriteOutput(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count);

// Positions the output `position` bytes from its start. False with no output (RESULT_BAD_STATE
// recorded) or when the platform cannot position it.
bool SeekOutput(ArchiveWriter& writer, uint64_t position);

// Writes the central directory and the end record unless already closed, marks the writer
// closed, and puts the archive in place of its target.
// Return values: RESULT_OK (also for a second close, which writes nothing); RESULT_WRITE_FAILED
// (a central header or the end record fell short, or the file system failed any write or
// positioning of the archive since it was created; the target then stays as it was).
ResultCode CloseWriter(ArchiveWriter& writer);

// The steps of CloseWriter. WriteCentralDirectory stops writing at the first header that falls
// short and then omits the end record. WriteEndRecord writes the Zip64 end record and its locator
// first when the count, size or offset needs them.
ResultCode WriteCentralDirectory(ArchiveWriter& writer);
bool WriteCentralHeader(ArchiveWriter& writer, const EntryHeader& entry);

// The central header of an entry made here (not copied): its fixed part and its extra field up to
// the chunk table. The name follows the fixed part; the chunk table and the comment follow the
// extra field.
struct CentralHeaderParts {
  std::array<uint8_t, zip::central_header::kFixedSize> fixed{};
  std::array<uint8_t, kMaxCentralExtra> extra{};
  uint32_t extraLength = 0;
};
CentralHeaderParts ComposeCentralHeader(const EntryHeader& entry);
bool WriteEndRecord(ArchiveWriter& writer, uint64_t count, uint64_t size, uint64_t offset);

// Frees the compressor and the writer; runs after CloseWriter or a failed CreateOutput. A writer
// never closed leaves its target as it was.
void ReleaseWriter(std::unique_ptr<ArchiveWriter> writer);

// Adds the file at `sourcePath` under `name` (UTF-8; a backslash becomes '/'): writes a
// provisional local header, the data (deflated at level 8, or stored when the name ends in an
// archive extension), then rewrites the header in place with the final CRC, sizes and flags.
// Return values:
//   RESULT_OK                the entry is recorded for the central directory;
//   RESULT_EARLIER_FAILURE / RESULT_ALREADY_CLOSED  the writer takes no more entries;
//   RESULT_BAD_ARGUMENTS     name empty or longer than kMaxNameBytes (nothing written);
//   RESULT_NO_FILE           the source cannot be opened or described, is not a regular file, or
//                            is the archive itself (nothing written); or a read of it failed
//                            (what was written of the entry is cut off again);
//   RESULT_WRITE_FAILED      a header or the data fell short, the compressor failed, or the source
//                            grew past what its local header can describe (then its bytes are
//                            cut off again);
//   RESULT_SEEK_FAILED       the output could not be positioned for the rewrite;
//   RESULT_BAD_STATE         a step found no file open.
// After a failure that wrote bytes, they stay in the file unreferenced and the next record begins
// at the output's real end.
ResultCode AddEntry(ArchiveWriter& writer, std::string_view name,
                    const std::filesystem::path& sourcePath, const EntryOptions& options = {});

// As AddEntry, with `bytes` as the data: a regular file the owner may read and write, with the
// current time as its times.
ResultCode AddMemoryEntry(ArchiveWriter& writer, std::string_view name,
                          std::span<const uint8_t> bytes, const EntryOptions& options = {});

// Adds a symbolic link pointing at `target`: stored, its target's text as the data, with the
// mode word 0120777, or described by `link` (its own mode word, times and owner, as
// `options.records` asks) when given.
// Return values: as AddEntry.
ResultCode AddLinkEntry(ArchiveWriter& writer, std::string_view name, std::string_view target,
                        const std::optional<platform::FileInformation>& link,
                        const EntryOptions& options);

// Adds a directory entry (a '/' is appended to `name` when missing): stored, no data, directory
// attributes, with `lastWrite` as its times when given, else the current time.
// Return values: as AddEntry.
ResultCode AddDirectoryEntry(ArchiveWriter& writer, std::string_view name,
                             std::optional<platform::FileTime> lastWrite = std::nullopt);
// As above, described by `folder` (its times, and its mode and owner as `options.records` asks)
// or, without it, as a folder 0755 with the current time.
ResultCode AddDirectoryEntry(ArchiveWriter& writer, std::string_view name,
                             const std::optional<platform::FileInformation>& folder,
                             const EntryOptions& options);

// Appends an entry that another writer has written: `length` bytes of `bytes` from `from` hold
// its local header and data as that writer wrote them, and `header` is what it recorded for them.
// The entry is recorded at this writer's position (a local header that lands past the 32-bit
// offsets gets the Zip64 version, as AddEntry would give it), so the archive is byte for byte
// what adding the same source here would have made.
// Return values: RESULT_OK; RESULT_EARLIER_FAILURE / RESULT_ALREADY_CLOSED; RESULT_NO_FILE
// (`bytes` could not be read; nothing written); RESULT_WRITE_FAILED (the copy fell short; the
// bytes stay unreferenced).
ResultCode AppendWrittenEntry(ArchiveWriter& writer, EntryHeader header, platform::File& bytes,
                              uint64_t from, uint64_t length);
// As above, with the entry's local header and data in memory.
ResultCode AppendWrittenEntry(ArchiveWriter& writer, EntryHeader header,
                              std::span<const uint8_t> bytes);

// After a failed entry whose bytes reached the file, the next record begins at the output's real
// end, so every later offset is true. If even that cannot be found, no further entry is taken.
void ResynchroniseAfterFailure(ArchiveWriter& writer);

// True when the name's last extension is one of the archive formats that are stored, not
// deflated (".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"; ASCII case ignored).
bool IsStoredExtension(std::string_view name);

// The source file of the entry being added. OpenEntrySource opens and owns it; AttachEntrySource
// takes a file the caller keeps open. Both read its attributes, size and times (or, for a file
// that cannot be positioned, use the local time and an unknown size).
ResultCode OpenEntrySource(ArchiveWriter& writer, const std::filesystem::path& path);
ResultCode AttachEntrySource(ArchiveWriter& writer, platform::File& file);
ResultCode ReadSourceFileInfo(ArchiveWriter& writer, platform::File& file);
// Reads up to `count` bytes, counting them and running the CRC. 0 at end of file and on a read
// failure (recorded in `readFailed`; the entry then ends there and AddEntry removes it).
int32_t ReadEntrySource(ArchiveWriter& writer, uint8_t* buffer, uint32_t count);
void CloseEntrySource(ArchiveWriter& writer);

// The entry data, written at the output's position.
ResultCode StoreEntryData(ArchiveWriter& writer);
ResultCode DeflateEntryData(ArchiveWriter& writer, EntryHeader& header);

// Might the entry's sizes not fit the local header's 32-bit fields? Then the header carries them
// in a Zip64 block from the start, since the rewrite in place cannot make the header longer.
// `sourceSize` -1 (unknown: a stream might grow to any length) always might.
bool NeedsZip64Sizes(uint16_t method, int64_t sourceSize);

// False when any byte of the header did not reach the output.
bool WriteLocalHeader(ArchiveWriter& writer, const EntryHeader& header);

}  // namespace quorvex
