#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <memory>
#include <span>

#include "deflate/deflate_compressor.h"
#include "writer/archive_writer.h"
#include "writer/buffer_deflater.h"
#include "writer/chunked_deflate.h"
#include "writer/entry_sealing.h"
#include "writer/record_output.h"
#include "writer/write_methods.h"
#include "zipformat/crc32.h"
#include "zipformat/time_conversion.h"

namespace quorvex {
namespace {

constexpr std::array<std::string_view, 8> kStoredExtensions = {".Z",   ".zip", ".zoo", ".arc",
                                                               ".lzh", ".arj", ".gz",  ".tgz"};

// The executable test: an "MZ" stub whose header offset (at 0x3C) points at one of these words.
constexpr uint16_t kStubSignature = 0x5A4D;
constexpr uint32_t kStubHeaderOffsetAt = 0x3C;
constexpr std::array<uint32_t, 4> kExecutableSignatures = {0x00005A4D, 0x0000454E, 0x0000454C,
                                                           0x00004550};
constexpr uint32_t kSmallestTestedExecutable = 40;
constexpr uint32_t kExecutableHeaderRoom = 52;

// Worst case of the deflated data for `size` input bytes: every block falls back to a stored
// block, which costs five bytes of framing per block of at least a few hundred input bytes.
constexpr uint64_t WorstCaseDataSize(uint64_t size) {
  return size + size / 128 + 64;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Appends a block's bytes at `at`, little-endian, and moves past them.
struct BlockCursor {
  uint8_t* at;
  void Put(uint64_t value, uint32_t width) {
    zip::StoreLittleEndian(at, width, value);
    at += width;
  }
  // A block's tag and data size.
  void Begin(uint16_t tag, size_t dataSize) {
    Put(tag, 2);
    Put(dataSize, 2);
  }
};

// The owner block, the same in both headers. Ids that both fit in 16 bits take 2 bytes each,
// which every reader of the block takes as well as 4, and which saves 8 bytes an entry.
void PutOwnerBlock(BlockCursor& cursor, const std::array<uint32_t, 2>& owner) {
  using namespace zip::unix_owner;
  const uint32_t width = owner[0] <= 0xFFFF && owner[1] <= 0xFFFF ? kShortIdSize : kIdSize;
  cursor.Begin(kTag, 1 + 2 * (1 + width));
  cursor.Put(kVersion, 1);
  for (const uint32_t id : owner) {
    cursor.Put(width, 1);
    cursor.Put(id, width);
  }
}

// The blocks that follow any Zip64 block, from the source's times (and owner), with their
// lengths in each header. Each time is the low 32 bits of the signed seconds. The described form
// carries all three times in the local block; a recorded one only those asked for. Either way the
// central block's flags are the local block's and it carries the modification time alone.
void BuildRecordBlocks(const EntrySource& source, const EntryOptions& options,
                       EntryHeader& header) {
  using namespace zip::extended_timestamp;
  // In the block's order; the first `count` are carried.
  const std::array<int64_t, 3> times = {source.sourceWriteTime, source.sourceAccessTime,
                                        source.sourceCreationTime};
  size_t count = 1;
  uint8_t present = kModificationPresent;
  if (!options.records) {
    count = times.size();
    present = kAllPresent;
  } else if (options.records->accessTime) {
    count = 2;
    present |= kAccessPresent;
  }
  const bool owner = options.records && options.records->owner && source.sourceOwner;
  BlockCursor local{header.localExtra.data()};
  local.Begin(kTag, 1 + count * kTimeSize);
  local.Put(present, 1);
  for (size_t i = 0; i < count; ++i)
    local.Put(static_cast<uint32_t>(times[i]), kTimeSize);
  BlockCursor central{header.centralExtra.data()};
  central.Begin(kTag, 1 + kTimeSize);
  central.Put(present, 1);
  central.Put(static_cast<uint32_t>(source.sourceWriteTime), kTimeSize);
  if (owner) {
    PutOwnerBlock(local, *source.sourceOwner);
    PutOwnerBlock(central, *source.sourceOwner);
  }
  header.localExtraLength = static_cast<uint32_t>(local.at - header.localExtra.data()) +
                            (header.zip64Sizes ? zip::zip64_extra::kLocalSize : 0);
  header.centralExtraLength = static_cast<uint32_t>(central.at - header.centralExtra.data());
}

bool ReadLe(platform::File& file, uint32_t position, uint32_t width, uint32_t& value) {
  uint8_t bytes[4] = {};
  if (!file.SeekTo(position) || file.Read(bytes, width).count != width) return false;
  value = static_cast<uint32_t>(zip::LoadLittleEndian(bytes, width));
  return true;
}

bool LooksExecutable(platform::File& file, uint64_t size) {
  uint32_t stub = 0, headerOffset = 0, signature = 0;
  if (!ReadLe(file, 0, 2, stub) || stub != kStubSignature) return false;
  if (!ReadLe(file, kStubHeaderOffsetAt, 4, headerOffset)) return false;
  if (uint64_t{headerOffset} + kExecutableHeaderRoom >= size) return false;
  if (!ReadLe(file, headerOffset, 4, signature)) return false;
  return std::find(kExecutableSignatures.begin(), kExecutableSignatures.end(), signature) !=
         kExecutableSignatures.end();
}

uint32_t ExternalAttributes(uint32_t attributes, bool executable) {
  const bool directory = attributes & platform::kAttributeDirectory;
  uint32_t word = (attributes & zip::kDosAttributeMask) |
                  (directory ? zip::kModeDirectory : zip::kModeRegularFile) | zip::kModeOwnerRead;
  if (!(attributes & platform::kAttributeReadOnly)) word |= zip::kModeOwnerWrite;
  if (executable) word |= zip::kModeOwnerExecute;
  return word;
}

int32_t PullInput(DeflateCompressor& compressor, uint8_t* buffer, uint32_t maxCount) {
  return ReadEntrySource(*static_cast<ArchiveWriter*>(compressor.owner), buffer, maxCount);
}

// The compressor stages further bytes at the count without checking room, so the count goes
// back to 0 whatever happened; a short write is counted by the output, where the data step sees it.
void DrainOutput(void* owner, uint8_t* buffer, uint32_t* count) {
  if (*count == 0) return;
  WriteEntryData(*static_cast<ArchiveWriter*>(owner), buffer, *count);
  *count = 0;
}

}  // namespace

void ResynchroniseAfterFailure(ArchiveWriter& writer) {
  if (!writer.output.IsOpen()) return;
  if (!writer.output.SeekToRealEnd() && writer.stickyError == RESULT_OK) {
    writer.stickyError = RESULT_SEEK_FAILED;
  }
}

bool NeedsZip64Sizes(uint16_t method, int64_t sourceSize) {
  if (sourceSize < 0) return true;
  const auto size = static_cast<uint64_t>(sourceSize);
  const uint64_t data = method == zip::kMethodStored ? size : WorstCaseDataSize(size);
  return std::max(size, data) >= zip::kZip64Marker32;
}

namespace {

bool HasNonAsciiByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Is the source the archive being written: its temporary file, or the target it will replace?
bool IsTheArchive(const ArchiveWriter& writer,
                  const std::optional<platform::FileIdentity>& source) {
  if (!source) return false;
  if (source == writer.output.Identity()) return true;
  return source == writer.output.TargetIdentity();
}

// Appends an AES entry's block to both extra fields, after the blocks already there.
void AddAesBlock(const EntryEncryption& encryption, uint16_t method, EntryHeader& header) {
  namespace aes = zip::aes_extra;
  const uint32_t localRecords =
      header.localExtraLength - (header.zip64Sizes ? zip::zip64_extra::kLocalSize : 0);
  for (const auto& [at, length] :
       {std::pair{header.localExtra.data() + localRecords, &header.localExtraLength},
        std::pair{header.centralExtra.data() + header.centralExtraLength,
                  &header.centralExtraLength}}) {
    BlockCursor block{at};
    block.Begin(aes::kTag, aes::kDataSize);
    block.Put(encryption.aesVersion, 2);
    block.Put(aes::kVendorId, 2);
    block.Put(encryption.aesStrength, 1);
    block.Put(method, 2);
    *length += aes::kSize;
  }
}

// The provisional header of the entry being added, its data compressed with `method`, at the
// output's position.
EntryHeader ProvisionalHeader(const ArchiveWriter& writer, std::string utf8, uint16_t method) {
  const EntrySource& source = writer.source;
  const EntryOptions& options = *source.options;
  const EntryEncryption* encryption = source.encryption;
  EntryHeader header;
  header.dataMethod = method;
  header.method = encryption != nullptr && encryption->aes ? zip::kMethodAes : method;
  header.nameLength = static_cast<uint32_t>(utf8.size());
  header.dosDateTime = source.sourceDosDateTime;
  header.externalAttributes = source.sourceAttributes;
  // The low byte keeps the DOS attributes, which readers on Windows take whatever the host.
  if (options.records && options.records->mode && source.sourceMode) {
    header.versionMadeBy = static_cast<uint16_t>((kHostUnix << 8) | (zip::kVersionMadeBy & 0xFF));
    header.externalAttributes =
        (*source.sourceMode << 16) | (source.sourceAttributes & zip::kDosAttributeMask);
  }
  if (options.unixMode) {
    header.versionMadeBy = static_cast<uint16_t>((kHostUnix << 8) | (zip::kVersionMadeBy & 0xFF));
    header.externalAttributes = *options.unixMode << 16;
  }
  header.localHeaderOffset = WritePosition(writer);
  header.zip64Sizes = NeedsZip64Sizes(header.dataMethod, source.sourceSize);
  if (header.zip64Sizes || header.localHeaderOffset >= zip::kZip64Marker32) {
    header.versionNeeded = zip::kVersionNeededZip64;
  }
  header.flags = zip::kFlagDataDescriptor;
  // Other tools read a name (and a comment) as UTF-8 only when told; ASCII reads the same
  // either way.
  if (HasNonAsciiByte(utf8) || HasNonAsciiByte(options.comment)) header.flags |= zip::kFlagUtf8;
  if (encryption != nullptr) header.flags |= zip::kFlagEncrypted;
  if (encryption != nullptr && encryption->aes) {
    header.versionNeeded = std::max(header.versionNeeded, zip::aes_extra::kVersionNeeded);
  }
  // What the method's own records need (LZMA's end marker flag, its version) is in the local
  // header from the start: a streamed one is never rewritten.
  if (const WriteMethodRow* row = FindWriteMethod(method)) {
    header.flags |= row->flags;
    header.versionNeeded = std::max(header.versionNeeded, row->versionNeeded);
  }
  header.name = std::move(utf8);
  header.comment = options.comment;
  header.localFlags = header.flags;
  header.crc = 0;
  // A size with the top bit set counts as not available for the 32-bit provisional fields.
  const bool sizeKnown =
      source.sourceSize >= 0 &&
      (header.zip64Sizes || source.sourceSize <= std::numeric_limits<int32_t>::max());
  const uint64_t unknownSize = header.zip64Sizes ? 0 : zip::kZip64Marker32;
  header.uncompressedSize = sizeKnown ? static_cast<uint64_t>(source.sourceSize) : unknownSize;
  header.compressedSize = header.method == zip::kMethodStored && encryption == nullptr && sizeKnown
                              ? header.uncompressedSize
                              : 0;
  // A streamed header is never rewritten: its values are the data descriptor's, and it says so
  // with zeros.
  if (writer.output.Streaming()) header.uncompressedSize = header.compressedSize = 0;
  BuildRecordBlocks(source, options, header);
  if (encryption != nullptr && encryption->aes) AddAesBlock(*encryption, method, header);
  return header;
}

// Did compression fail to shrink an entry that is to be stored then?
bool StoreInstead(const ArchiveWriter& writer, const EntryHeader& header, uint64_t dataSize) {
  const EntrySource& source = writer.source;
  return header.dataMethod != zip::kMethodStored && source.options->storeWhenLarger &&
         dataSize >= source.bytesRead && (source.wholeBytes || source.sourceFile != nullptr) &&
         // What went to a sink stays there; entries made for a streamed archive elsewhere keep
         // to the same rule, so that the archive is the same at any number of jobs.
         !writer.output.Streaming();
}

// Where an entry's data lies: `sealedStart` is where the entry's encryption header (if any) begins
// and `dataStart` where the (encrypted) data itself does.
struct DataExtent {
  uint64_t sealedStart = 0;
  uint64_t dataStart = 0;
};

// Writes the local header's successor: the encryption header of an encrypted entry, then notes
// where the data begins.
bool BeginData(ArchiveWriter& writer, const EntryHeader& header, DataExtent& extent) {
  extent.sealedStart = WritePosition(writer);
  if (!BeginSealing(writer, header, writer.source.encryption)) return false;
  extent.dataStart = WritePosition(writer);
  return true;
}

// Starts the entry again from its local header, stored. The header is rebuilt rather than
// patched, so the entry is what storing it from the start would have made (an encrypted one with
// a fresh salt or header).
bool RestartStored(ArchiveWriter& writer, EntryHeader& header, DataExtent& extent) {
  if (!writer.output.CutBack(header.localHeaderOffset)) return false;
  header = ProvisionalHeader(writer, std::move(header.name), zip::kMethodStored);
  return WriteLocalHeader(writer, header) && BeginData(writer, header, extent);
}

// Writes the entry again from its local header, stored: its bytes from memory, or read again from
// the source's start (then progress is not told of them twice).
ResultCode RewriteStored(ArchiveWriter& writer, EntryHeader& header, DataExtent& extent) {
  EntrySource& source = writer.source;
  // A source that cannot be read again keeps its deflated data, whole as it is.
  if (!source.wholeBytes && !source.sourceFile->SeekTo(0)) return RESULT_OK;
  if (!RestartStored(writer, header, extent)) return RESULT_WRITE_FAILED;
  if (!source.wholeBytes) {
    source.bytesRead = 0;
    source.runningCrc = 0;
    source.rereading = true;
    return StoreEntryData(writer);
  }
  const std::span<const uint8_t> bytes = *source.wholeBytes;
  for (size_t done = 0; done < bytes.size();) {
    const auto count =
        static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, kWholeSourceBytes));
    if (WriteEntryData(writer, bytes.data() + done, count) != count) return RESULT_SIZE_MISMATCH;
    done += count;
  }
  return RESULT_OK;
}

// Steps after the provisional header: data, rewrite in place, back to the end.
ResultCode WriteDataAndFinalHeader(ArchiveWriter& writer, EntryHeader& header) {
  DataExtent extent;
  if (!BeginData(writer, header, extent)) {
    CloseEntrySource(writer);
    return RESULT_WRITE_FAILED;
  }
  ResultCode data = RESULT_OK;
  if (header.dataMethod == zip::kMethodStored) {
    data = StoreEntryData(writer);
  } else if (header.dataMethod != zip::kMethodDeflated) {
    data = EncodeEntryData(writer, header);
  } else if (DeflatesInChunks(writer.source) && writer.source.options->storeWhenLarger &&
             !DeflatesEverything(writer.source.options->level) &&
             LooksIncompressibleThroughout(writer.source)) {
    // Nothing of it was read yet: it is stored as if its level were 0.
    data = RestartStored(writer, header, extent) ? StoreEntryData(writer) : RESULT_WRITE_FAILED;
  } else if (DeflatesInChunks(writer.source)) {
    data = DeflateEntryInChunks(writer, header);
  } else {
    data = DeflateEntryData(writer, header);
  }
  if (data == RESULT_OK && writer.stickyError == RESULT_OK && !writer.source.readFailed &&
      !writer.source.stopped &&
      StoreInstead(writer, header, WritePosition(writer) - extent.dataStart)) {
    data = RewriteStored(writer, header, extent);
  }
  CloseEntrySource(writer);
  if (data == RESULT_OK && !EndSealing(writer)) data = RESULT_WRITE_FAILED;
  const uint64_t dataSize = WritePosition(writer) - extent.sealedStart;
  if (writer.stickyError != RESULT_OK) return writer.stickyError;
  if (data != RESULT_OK) return RESULT_WRITE_FAILED;

  // An entry that cannot be whole is cut off again, so the archive stays whole without it: a
  // source that could not be read to its end (its entry would hold only a part, recorded as if
  // complete), or one that grew past what its header can describe (it announced less when it was
  // opened).
  const EntrySource& source = writer.source;
  if (source.readFailed) {
    writer.output.CutBack(header.localHeaderOffset);
    return RESULT_NO_FILE;
  }
  if (source.stopped) {  // the caller asked to stop: the entry goes as a failed read's does
    writer.output.CutBack(header.localHeaderOffset);
    return RESULT_WRITE_FAILED;
  }
  if (!header.zip64Sizes &&
      (source.bytesRead >= zip::kZip64Marker32 || dataSize >= zip::kZip64Marker32)) {
    writer.output.CutBack(header.localHeaderOffset);
    return RESULT_WRITE_FAILED;
  }
  const EntryEncryption* encryption = source.encryption;
  // AE-2 stores no CRC-32, which would tell something of a small entry's content.
  const bool keepsCrc = encryption == nullptr || !encryption->aes ||
                        encryption->aesVersion == zip::aes_extra::kVersionAe1;
  header.crc = keepsCrc ? source.runningCrc : 0;
  header.compressedSize = dataSize;
  header.uncompressedSize = source.bytesRead;
  // A streamed entry keeps bit 3 and its local header as written: the descriptor carries its
  // values (an encrypted one's too: a traditional entry's check byte is then the DOS time's, and
  // an AES entry's data and code are counted in its compressed size).
  if (writer.output.Streaming()) {
    if (!WriteDataDescriptor(writer, header)) return RESULT_WRITE_FAILED;
    return writer.stickyError;
  }
  // A traditional entry keeps bit 3: its encryption header was checked by the DOS time.
  const bool traditional = encryption != nullptr && !encryption->aes;
  if (!traditional) header.flags &= static_cast<uint16_t>(~zip::kFlagDataDescriptor);
  header.localFlags = header.flags;
  if (traditional && !WriteDataDescriptor(writer, header)) return RESULT_WRITE_FAILED;
  const uint64_t end = WritePosition(writer);
  if (!SeekOutput(writer, header.localHeaderOffset)) return RESULT_SEEK_FAILED;
  if (!WriteLocalHeader(writer, header)) return RESULT_WRITE_FAILED;
  if (!SeekOutput(writer, end)) return RESULT_SEEK_FAILED;
  return writer.stickyError;
}

}  // namespace

bool IsStoredExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot);
  return std::any_of(
      kStoredExtensions.begin(), kStoredExtensions.end(),
      [&](std::string_view stored) { return EqualsIgnoringAsciiCase(extension, stored); });
}

ResultCode OpenEntrySource(ArchiveWriter& writer, const std::filesystem::path& path) {
  writer.source = EntrySource{};
  std::optional<platform::File> file = platform::File::OpenForReading(path);
  if (!file) return RESULT_NO_FILE;
  const ResultCode attached = AttachEntrySource(writer, *file);
  if (attached != RESULT_OK) return attached;
  writer.source.ownedSourceFile = std::move(file);
  writer.source.sourceFile = &*writer.source.ownedSourceFile;
  return RESULT_OK;
}

ResultCode AttachEntrySource(ArchiveWriter& writer, platform::File& file) {
  writer.source = EntrySource{};
  EntrySource& source = writer.source;
  if (!file.Tell()) {
    // A stream that cannot be positioned cannot be described: its size is unknown and the local
    // wall-clock time stands in for its times.
    platform::FileTime now = 0;
    platform::SystemTimeToFileTime(platform::GetLocalTime(), now);
    source.sourceAttributes = zip::kModeRegularFile;
    source.sourceSize = -1;
    source.sourceDosDateTime = DosDateTimeFromFileTime(now).Packed();
    source.sourceWriteTime = source.sourceAccessTime = source.sourceCreationTime =
        UnixTimeFromFileTime(now);
  } else {
    const ResultCode described = ReadSourceFileInfo(writer, file);
    if (described != RESULT_OK) return described;
    file.SeekTo(0);  // the executable test moved it
  }
  source.sourceFile = &file;
  return RESULT_OK;
}

ResultCode ReadSourceFileInfo(ArchiveWriter& writer, platform::File& file) {
  const std::optional<platform::FileInformation> info = file.GetInformation();
  if (!info) return RESULT_NO_FILE;
  EntrySource& source = writer.source;
  const bool executable = (info->mode & 0100) != 0 || (info->size > kSmallestTestedExecutable &&
                                                       LooksExecutable(file, info->size));
  source.sourceAttributes = ExternalAttributes(info->attributes, executable);
  source.sourceSize = static_cast<int64_t>(info->size);
  source.identity = info->identity;
  source.sourceAccessTime = UnixTimeFromFileTime(info->lastAccessTime);
  source.sourceWriteTime = UnixTimeFromFileTime(info->lastWriteTime);
  source.sourceCreationTime = UnixTimeFromFileTime(info->creationTime);
  source.sourceDosDateTime = DosDateTimeFromFileTime(info->lastWriteTime).Packed();
  if (platform::kUnixFileModes) {
    source.sourceMode = info->mode;
    source.sourceOwner = {info->owner, info->group};
  }
  return RESULT_OK;
}

int32_t ReadEntrySource(ArchiveWriter& writer, uint8_t* buffer, uint32_t count) {
  EntrySource& source = writer.source;
  if (source.stopped) return 0;
  platform::Transfer read;
  if (source.sourceBytes) {
    std::span<const uint8_t>& rest = *source.sourceBytes;
    read.count = static_cast<uint32_t>(std::min<size_t>(count, rest.size()));
    std::copy_n(rest.begin(), read.count, buffer);
    rest = rest.subspan(read.count);
  } else if (source.sourceFile != nullptr) {
    read = source.sourceFile->Read(buffer, count);
    if (!read.ok) {
      source.readFailed = true;  // ends the data here; AddEntry then removes the entry
      return 0;
    }
  } else {
    writer.stickyError = RESULT_BAD_STATE;
    return 0;
  }
  if (source.options != nullptr && source.options->onRead && read.count > 0 && !source.rereading &&
      !source.options->onRead(read.count)) {
    source.stopped = true;
    return 0;
  }
  source.bytesRead += read.count;
  source.runningCrc = Crc32Update(source.runningCrc, buffer, read.count);
  return static_cast<int32_t>(read.count);
}

void CloseEntrySource(ArchiveWriter& writer) {
  writer.source.ownedSourceFile.reset();
  writer.source.sourceFile = nullptr;
}

ResultCode StoreEntryData(ArchiveWriter& writer) {
  uint8_t* buffer = writer.dataBuffer->data();
  for (int32_t n; (n = ReadEntrySource(writer, buffer, kDataBufferSize)) > 0;) {
    const auto count = static_cast<uint32_t>(n);
    if (WriteEntryData(writer, buffer, count) != count) return RESULT_SIZE_MISMATCH;
  }
  return RESULT_OK;
}

ResultCode DeflateEntryData(ArchiveWriter& writer, EntryHeader& header) {
  if (!writer.compressor) writer.compressor = CreateCompressor();
  const uint32_t failuresBefore = writer.output.Failures();
  // The compressed size it returns is 32-bit; the output counts the bytes that went out instead.
  // Levels above 8 are those of the chunked path's engine; one stream of ours runs them as 8.
  const int32_t level = writer.source.options != nullptr
                            ? std::min(writer.source.options->level, kDefaultCompressionLevel)
                            : kDefaultCompressionLevel;
  CompressEntry(*writer.compressor, &writer, PullInput, DrainOutput, level,
                writer.dataBuffer->data(), kDataBufferSize, &header.flags);
  if (writer.output.Failures() != failuresBefore) return RESULT_WRITE_FAILED;
  return writer.compressor->failureText != nullptr ? RESULT_CODEC_FAILED : RESULT_OK;
}

bool WriteLocalHeader(ArchiveWriter& writer, const EntryHeader& header) {
  using namespace zip::local_header;
  std::array<uint8_t, kFixedSize> fixed{};
  const auto set = [&fixed](Field field, uint64_t value) {
    zip::StoreField(fixed, kFields[field], value);
  };
  // With a Zip64 block, both sizes live there and the fields hold the marker.
  Zip64Values zip64;
  const auto size = [&](uint64_t value) {
    return header.zip64Sizes ? zip64.Add(value, true) : static_cast<uint32_t>(value);
  };
  const uint32_t uncompressed = size(header.uncompressedSize);
  const uint32_t compressed = size(header.compressedSize);
  std::array<uint8_t, kMaxLocalExtra> extra{};
  const uint32_t records =
      header.localExtraLength - (header.zip64Sizes ? zip::zip64_extra::kLocalSize : 0);
  const uint32_t extraLength =
      ComposeExtra(extra, zip64, std::span<const uint8_t>(header.localExtra.data(), records));
  assert(extraLength == header.localExtraLength);

  set(kSignatureField, kSignature);
  set(kVersionNeeded, header.versionNeeded);
  set(kFlags, header.localFlags);
  set(kMethod, header.method);
  set(kTime, header.dosDateTime & 0xFFFF);
  set(kDate, header.dosDateTime >> 16);
  set(kCrc, header.crc);
  set(kCompressedSize, compressed);
  set(kUncompressedSize, uncompressed);
  set(kNameLength, header.nameLength & 0xFFFF);
  set(kExtraLength, extraLength);
  return WriteEntryRecord(writer, fixed, header, extra.data(), extraLength);
}

namespace {

// Where the entry being added takes its bytes and its description from.
enum class SourceKind { kFile, kMemory, kDirectory };

// Describes a source that is not a file: the given write time (or now) for all three times.
void DescribeWithoutFile(EntrySource& source, uint32_t attributes, uint64_t size,
                         std::optional<platform::FileTime> lastWrite) {
  platform::FileTime time = 0;
  if (lastWrite) {
    time = *lastWrite;
  } else {
    platform::FileTime local = 0;
    platform::SystemTimeToFileTime(platform::GetLocalTime(), local);
    time = platform::LocalFileTimeToFileTime(local);
  }
  source.sourceAttributes = attributes;
  source.sourceSize = static_cast<int64_t>(size);
  source.sourceDosDateTime = DosDateTimeFromFileTime(time).Packed();
  source.sourceWriteTime = source.sourceAccessTime = source.sourceCreationTime =
      UnixTimeFromFileTime(time);
}

// The mode words recorded for sources that have none of their own: bytes from memory and folders
// known by name only.
constexpr uint32_t kMemoryFileMode = 0100644;
constexpr uint32_t kNamedFolderMode = 040755;
// A link's type bits, and the permissions of one known by its target only (rwx for everyone,
// what POSIX links have).
constexpr uint32_t kLinkType = zip::kModeSymbolicLink >> 16;
constexpr uint32_t kLinkPermissions = 0777;
constexpr uint32_t kPermissionBits = 07777;

// Reads a source that fits kWholeSourceBytes into memory, where deflate takes it from and a stored
// copy is written from without a second read. A source that turns out larger than it said (or
// whose read fails) is then read from its start as any other.
void HoldWholeSource(ArchiveWriter& writer) {
  EntrySource& source = writer.source;
  if (!writer.wholeSource) {
    writer.wholeSource = std::make_unique_for_overwrite<uint8_t[]>(kWholeSourceBytes);
  }
  uint8_t* buffer = writer.wholeSource.get();
  uint32_t held = 0;
  for (;;) {
    const platform::Transfer read =
        source.sourceFile->Read(buffer + held, kWholeSourceBytes - held);
    if (!read.ok) break;
    if (read.count == 0) {
      source.wholeBytes = source.sourceBytes = std::span<const uint8_t>(buffer, held);
      return;
    }
    held += read.count;
    if (held == kWholeSourceBytes) break;
  }
  if (!source.sourceFile->SeekTo(0)) source.readFailed = true;
}

// The permission bits a reproducible archive records for a mode word: what the kind of file
// and its execute bits say, nothing of the umask or the owner's habits.
uint32_t NormalisedMode(uint32_t mode) {
  constexpr uint32_t kTypeBits = zip::kModeTypeMask >> 16;
  constexpr uint32_t kDirectoryType = zip::kModeDirectory >> 16, kAnyExecute = 0111;
  constexpr uint32_t kExecutable = 0755, kPlain = 0644;
  const uint32_t type = mode & kTypeBits;
  if (type == kLinkType) return type | kLinkPermissions;
  if (type == kDirectoryType || (mode & kAnyExecute) != 0) return type | kExecutable;
  return type | kPlain;
}

// What options ask of every source's description: no time past the latest one, and the
// permissions normalised.
void ApplyRecordLimits(EntrySource& source, const EntryOptions& options) {
  if (options.latestTime) {
    const int64_t latest = *options.latestTime;
    // Clamped to the second, so two files of the same second past it record the same time.
    if (source.sourceWriteTime >= latest) {
      const int64_t since1601 = std::max<int64_t>(0, latest + kSecondsFrom1601To1970);
      source.sourceWriteTime = latest;
      source.sourceDosDateTime =
          DosDateTimeFromFileTime(static_cast<FileTime>(since1601) * platform::kTicksPerSecond)
              .Packed();
    }
    source.sourceAccessTime = std::min(source.sourceAccessTime, latest);
    source.sourceCreationTime = std::min(source.sourceCreationTime, latest);
  }
  if (options.records && options.records->normalisedMode) {
    if (source.sourceMode) source.sourceMode = NormalisedMode(*source.sourceMode);
    source.sourceAttributes &= ~platform::kAttributeReadOnly;
  }
}

// The shared path of the ways to add an entry. A folder or a link is described by `described`
// when given.
ResultCode AddAnyEntry(ArchiveWriter& writer, std::string_view name, SourceKind kind,
                       const std::filesystem::path& sourcePath, std::span<const uint8_t> bytes,
                       std::optional<platform::FileTime> lastWrite, const EntryOptions& options,
                       const platform::FileInformation* described = nullptr) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  // A name ends at its first NUL, as every reader would take it.
  name = name.substr(0, name.find('\0'));
  if (name.empty()) return RESULT_BAD_ARGUMENTS;
  std::string utf8(name);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  if (kind == SourceKind::kDirectory && utf8.back() != '/') utf8 += '/';
  // Names that the headers cannot carry are refused, never cut.
  if (utf8.size() > kMaxNameBytes || options.comment.size() > kMaxCommentBytes) {
    return RESULT_BAD_ARGUMENTS;
  }

  const bool stored = kind == SourceKind::kDirectory || options.level == 0 ||
                      (IsStoredExtension(utf8) && !(options.method == zip::kMethodDeflated &&
                                                    DeflatesEverything(options.level)));
  const uint16_t method = stored ? zip::kMethodStored : options.method;
  if (kind == SourceKind::kFile) {
    const ResultCode opened = OpenEntrySource(writer, sourcePath);
    if (opened != RESULT_OK) return opened;
  } else {
    writer.source = EntrySource{};
    const bool directory = kind == SourceKind::kDirectory;
    const uint32_t attributes =
        directory
            ? ExternalAttributes(platform::kAttributeDirectory, false) | zip::kModeOwnerExecute
            : ExternalAttributes(platform::kAttributeArchive, false);
    DescribeWithoutFile(writer.source, attributes, bytes.size(),
                        described != nullptr ? std::optional(described->lastWriteTime) : lastWrite);
    writer.source.sourceBytes = bytes;
    writer.source.wholeBytes = bytes;
    if (options.records && platform::kUnixFileModes) {
      writer.source.sourceMode = directory ? kNamedFolderMode : kMemoryFileMode;
    }
  }
  EntrySource& source = writer.source;
  if (described != nullptr) {
    source.sourceAccessTime = UnixTimeFromFileTime(described->lastAccessTime);
    source.sourceCreationTime = UnixTimeFromFileTime(described->creationTime);
    if (platform::kUnixFileModes) {
      source.sourceMode = described->mode;
      source.sourceOwner = {described->owner, described->group};
    }
  }
  source.options = &options;
  ApplyRecordLimits(source, options);
  if (kind != SourceKind::kDirectory && options.encryption)
    source.encryption = &*options.encryption;
  // Reading the archive into itself would never end (or, from the file it replaces, would store
  // an archive that is about to vanish).
  if (IsTheArchive(writer, source.identity)) {
    CloseEntrySource(writer);
    return RESULT_NO_FILE;
  }
  if (options.storeWhenLarger && !stored && kind == SourceKind::kFile && source.sourceSize >= 0 &&
      source.sourceSize < int64_t{kWholeSourceBytes}) {
    HoldWholeSource(writer);
  }

  EntryHeader header = ProvisionalHeader(writer, std::move(utf8), method);
  if (!WriteLocalHeader(writer, header)) {
    CloseEntrySource(writer);
    ResynchroniseAfterFailure(writer);
    return RESULT_WRITE_FAILED;
  }
  if (writer.stickyError != RESULT_OK) {
    CloseEntrySource(writer);
    return writer.stickyError;
  }
  const ResultCode result = WriteDataAndFinalHeader(writer, header);
  if (result != RESULT_OK) {
    ResynchroniseAfterFailure(writer);
    return result;
  }
  writer.entries.push_back(header);
  return RESULT_OK;
}

}  // namespace

ResultCode AddEntry(ArchiveWriter& writer, std::string_view name,
                    const std::filesystem::path& sourcePath, const EntryOptions& options) {
  return AddAnyEntry(writer, name, SourceKind::kFile, sourcePath, {}, std::nullopt, options);
}

ResultCode AddMemoryEntry(ArchiveWriter& writer, std::string_view name,
                          std::span<const uint8_t> bytes, const EntryOptions& options) {
  return AddAnyEntry(writer, name, SourceKind::kMemory, {}, bytes, std::nullopt, options);
}

ResultCode AddLinkEntry(ArchiveWriter& writer, std::string_view name, std::string_view target,
                        const std::optional<platform::FileInformation>& link,
                        const EntryOptions& options) {
  EntryOptions linkOptions = options;
  linkOptions.level = 0;  // a link's text is short: stored, as other tools store it
  // Whatever else is recorded, the mode word says it is a link: without it, it is a file.
  const bool described = link && link->symbolicLink;
  const bool ownBits = described && !(options.records && options.records->normalisedMode);
  linkOptions.unixMode = kLinkType | (ownBits ? link->mode & kPermissionBits : kLinkPermissions);
  const auto data = std::span(reinterpret_cast<const uint8_t*>(target.data()), target.size());
  return AddAnyEntry(writer, name, SourceKind::kMemory, {}, data, std::nullopt, linkOptions,
                     described ? &*link : nullptr);
}

ResultCode AddDirectoryEntry(ArchiveWriter& writer, std::string_view name,
                             std::optional<platform::FileTime> lastWrite) {
  EntryOptions stored;
  stored.level = 0;
  return AddAnyEntry(writer, name, SourceKind::kDirectory, {}, {}, lastWrite, stored);
}

ResultCode AddDirectoryEntry(ArchiveWriter& writer, std::string_view name,
                             const std::optional<platform::FileInformation>& folder,
                             const EntryOptions& options) {
  return AddAnyEntry(writer, name, SourceKind::kDirectory, {}, {}, std::nullopt, options,
                     folder ? &*folder : nullptr);
}

namespace {

// AddEntry gives a local header that begins past the 32-bit offsets the Zip64 version; the other
// writer wrote it nearer the start. True when the header's copy must say so.
bool PlaceWrittenEntry(ArchiveWriter& writer, EntryHeader& header) {
  header.localHeaderOffset = WritePosition(writer);
  // An AES entry's version (5.1) is higher already.
  const bool raiseVersion = header.localHeaderOffset >= zip::kZip64Marker32 &&
                            header.versionNeeded < zip::kVersionNeededZip64;
  if (raiseVersion) header.versionNeeded = zip::kVersionNeededZip64;
  return raiseVersion;
}

void RaiseVersionNeeded(std::span<uint8_t> localHeader, const EntryHeader& header) {
  zip::StoreField(localHeader.first(zip::local_header::kFixedSize),
                  zip::local_header::kFields[zip::local_header::kVersionNeeded],
                  header.versionNeeded);
}

}  // namespace

ResultCode AppendWrittenEntry(ArchiveWriter& writer, EntryHeader header, platform::File& bytes,
                              uint64_t from, uint64_t length) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  if (!bytes.SeekTo(from)) return RESULT_NO_FILE;
  const bool raiseVersion = PlaceWrittenEntry(writer, header);
  uint8_t* buffer = writer.dataBuffer->data();
  bool first = true;
  for (uint64_t left = length; left > 0;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(left, kDataBufferSize));
    const platform::Transfer read = bytes.Read(buffer, want);
    if (!read.ok || read.count == 0) {
      if (first) return RESULT_NO_FILE;
      ResynchroniseAfterFailure(writer);
      return RESULT_WRITE_FAILED;
    }
    if (first && raiseVersion && read.count >= zip::local_header::kFixedSize) {
      RaiseVersionNeeded(std::span<uint8_t>(buffer, read.count), header);
    }
    first = false;
    if (WriteOutput(writer, buffer, read.count) != read.count) {
      ResynchroniseAfterFailure(writer);
      return RESULT_WRITE_FAILED;
    }
    left -= read.count;
  }
  writer.entries.push_back(header);
  return RESULT_OK;
}

ResultCode AppendWrittenEntry(ArchiveWriter& writer, EntryHeader header,
                              std::span<const uint8_t> bytes) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  if (bytes.size() < zip::local_header::kFixedSize) return RESULT_NO_FILE;
  if (PlaceWrittenEntry(writer, header)) {
    std::array<uint8_t, zip::local_header::kFixedSize> fixed{};
    std::copy_n(bytes.begin(), fixed.size(), fixed.begin());
    RaiseVersionNeeded(fixed, header);
    if (WriteOutput(writer, fixed.data(), fixed.size()) != fixed.size()) {
      ResynchroniseAfterFailure(writer);
      return RESULT_WRITE_FAILED;
    }
    bytes = bytes.subspan(fixed.size());
  }
  // One call per piece: the output hands large pieces to the file system without copying them.
  constexpr size_t kLargestPiece = size_t{1} << 30;
  while (!bytes.empty()) {
    const auto count = static_cast<uint32_t>(std::min(bytes.size(), kLargestPiece));
    if (WriteOutput(writer, bytes.data(), count) != count) {
      ResynchroniseAfterFailure(writer);
      return RESULT_WRITE_FAILED;
    }
    bytes = bytes.subspan(count);
  }
  writer.entries.push_back(header);
  return RESULT_OK;
}

}  // namespace quorvex
