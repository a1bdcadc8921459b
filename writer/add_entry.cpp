#include <algorithm>
#include <array>
#include <limits>

#include "deflate/deflate_compressor.h"
#include "platform/text.h"
#include "writer/archive_writer.h"
#include "writer/record_output.h"
#include "zipformat/crc32.h"
#include "zipformat/time_conversion.h"

namespace quorvex {
namespace {

// Names and paths arrive in buffers of this many UTF-16 units, terminator included.
constexpr size_t kNameUnits = platform::kMaxPath;

constexpr std::array<std::u16string_view, 8> kStoredExtensions = {
    u".Z", u".zip", u".zoo", u".arc", u".lzh", u".arj", u".gz", u".tgz"};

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

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

void StoreLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Both forms of the extended-timestamp block, from the source's times.
void BuildTimestampBlocks(const ArchiveWriter& writer, EntryHeader& header) {
  using namespace zip::extended_timestamp;
  const auto prefix = [](uint8_t* block, uint8_t dataSize) {
    block[0] = kTag & 0xFF;
    block[1] = kTag >> 8;
    block[2] = dataSize;
    block[3] = 0;
    block[4] = kAllPresent;
  };
  const auto low32 = [](int64_t seconds) { return static_cast<uint32_t>(seconds); };
  prefix(header.localExtra.data(), kLocalSize - zip::extra_block::kHeaderSize);
  StoreLe32(&header.localExtra[5], low32(writer.sourceWriteTime));
  StoreLe32(&header.localExtra[9], low32(writer.sourceAccessTime));
  StoreLe32(&header.localExtra[13], low32(writer.sourceCreationTime));
  prefix(header.centralExtra.data(), kCentralSize - zip::extra_block::kHeaderSize);
  StoreLe32(&header.centralExtra[5], low32(writer.sourceWriteTime));
}

bool ReadLe(platform::File& file, uint32_t position, uint32_t width, uint32_t& value) {
  uint8_t bytes[4] = {};
  if (!file.SeekTo(position) || file.Read(bytes, width).count != width) return false;
  value = 0;
  for (uint32_t i = width; i-- > 0;)
    value = (value << 8) | bytes[i];
  return true;
}

bool LooksExecutable(platform::File& file, uint32_t size) {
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

void ResetSource(ArchiveWriter& writer) {
  writer.sourceFile = nullptr;
  writer.ownsSourceFile = false;
  writer.sourceBytes.reset();
  writer.sourceStopped = false;
  writer.runningCrc = 0;
  writer.sourceSize = 0;
  writer.sourceFileSize = 0;
  writer.bytesRead = 0;
  writer.dataSize = 0;
  writer.drainFailed = false;
}

int32_t PullInput(DeflateCompressor& compressor, uint8_t* buffer, uint32_t maxCount) {
  return ReadEntrySource(*static_cast<ArchiveWriter*>(compressor.owner), buffer, maxCount);
}

// The compressor stages further bytes at the count without checking room, so the count goes
// back to 0 whatever happened; a short write is remembered for AddEntry instead.
void DrainOutput(void* owner, uint8_t* buffer, uint32_t* count) {
  if (*count == 0) return;
  auto& writer = *static_cast<ArchiveWriter*>(owner);
  if (WriteOutput(writer, buffer, *count) != *count) writer.drainFailed = true;
  *count = 0;
}

// Mend for a failed entry whose bytes reached the file: the next record begins at the output's
// real end, so every later offset is true. If even that cannot be found, no further entry is
// taken.
void ResynchroniseAfterFailure(ArchiveWriter& writer) {
  if (!writer.output) return;
  const std::optional<uint64_t> end = writer.output->SeekToEnd();
  if (end && *end <= std::numeric_limits<uint32_t>::max()) {
    writer.writePosition = static_cast<uint32_t>(*end);
  } else if (writer.stickyError == RESULT_OK) {
    writer.stickyError = RESULT_SEEK_FAILED;
  }
}

uint32_t CentralHeaderSize(uint32_t nameLength) {
  return static_cast<uint32_t>(zip::central_header::kFixedSize) + nameLength +
         static_cast<uint32_t>(zip::extended_timestamp::kCentralSize);
}

// Would the entry, at its largest, push a size, offset or count past what the records hold?
bool ExceedsRecordLimits(const ArchiveWriter& writer, uint32_t nameLength, uint64_t sourceSize,
                         uint16_t method) {
  if (writer.entries.size() >= zip::kMaxEntries) return true;
  if (sourceSize > zip::kMaxArchiveOffset) return true;
  const uint64_t directory = writer.directoryBytes + CentralHeaderSize(nameLength);
  const uint64_t data = method == zip::kMethodStored ? sourceSize : WorstCaseDataSize(sourceSize);
  const uint64_t end = uint64_t{writer.writePosition} + zip::local_header::kFixedSize + nameLength +
                       zip::extended_timestamp::kLocalSize + data + directory +
                       zip::end_record::kFixedSize;
  return end > zip::kMaxArchiveOffset;
}

// Steps after the provisional header: data, rewrite in place, back to the end.
ResultCode WriteDataAndFinalHeader(ArchiveWriter& writer, EntryHeader& header) {
  const ResultCode data = header.method == zip::kMethodDeflated ? DeflateEntryData(writer, header)
                                                                : StoreEntryData(writer);
  const bool stopped = writer.sourceStopped;
  CloseEntrySource(writer);
  writer.writePosition += writer.dataSize;
  if (writer.stickyError != RESULT_OK) return writer.stickyError;
  if (data != RESULT_OK || stopped) return RESULT_WRITE_FAILED;

  header.crc = writer.runningCrc;
  header.compressedSize = writer.dataSize;
  header.uncompressedSize = writer.bytesRead;
  header.flags &= static_cast<uint16_t>(~zip::kFlagDataDescriptor);
  header.localFlags = header.flags;
  if (!SeekOutput(writer, header.localHeaderOffset)) return RESULT_SEEK_FAILED;
  if (!WriteLocalHeader(writer, header)) return RESULT_WRITE_FAILED;
  if (!SeekOutput(writer, writer.writePosition)) return RESULT_SEEK_FAILED;
  return writer.stickyError;
}

}  // namespace

bool IsStoredExtension(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  const std::u16string_view extension = name.substr(dot);
  return std::any_of(
      kStoredExtensions.begin(), kStoredExtensions.end(),
      [&](std::u16string_view stored) { return EqualsIgnoringAsciiCase(extension, stored); });
}

ResultCode OpenEntrySource(ArchiveWriter& writer, const char16_t* path) {
  ResetSource(writer);
  if (path == nullptr) return RESULT_BAD_ARGUMENTS;
  writer.ownedSourceFile = platform::File::OpenForReading(path);
  if (!writer.ownedSourceFile) return RESULT_NO_FILE;
  const ResultCode attached = AttachEntrySource(writer, *writer.ownedSourceFile);
  if (attached != RESULT_OK) {
    writer.ownedSourceFile.reset();
    return attached;
  }
  writer.ownsSourceFile = true;
  return RESULT_OK;
}

ResultCode AttachEntrySource(ArchiveWriter& writer, platform::File& file) {
  ResetSource(writer);
  if (!file.Tell()) {
    // A stream that cannot be positioned cannot be described: its size is unknown and the local
    // wall-clock time stands in for its times.
    platform::FileTime now = 0;
    platform::SystemTimeToFileTime(platform::GetLocalTime(), now);
    writer.sourceAttributes = zip::kModeRegularFile;
    writer.sourceSize = -1;
    writer.sourceDosDateTime = DosDateTimeFromFileTime(now).Packed();
    writer.sourceWriteTime = writer.sourceAccessTime = writer.sourceCreationTime =
        UnixTimeFromFileTime(now);
  } else {
    const ResultCode described = ReadSourceFileInfo(writer, file);
    if (described != RESULT_OK) return described;
    file.SeekTo(0);  // the executable test moved it
  }
  writer.sourceFile = &file;
  return RESULT_OK;
}

ResultCode ReadSourceFileInfo(ArchiveWriter& writer, platform::File& file) {
  const std::optional<platform::FileInformation> info = file.GetInformation();
  if (!info) return RESULT_NO_FILE;
  const auto size = static_cast<uint32_t>(info->size);
  const bool executable =
      (info->mode & 0100) != 0 || (size > kSmallestTestedExecutable && LooksExecutable(file, size));
  writer.sourceAttributes = ExternalAttributes(info->attributes, executable);
  writer.sourceSize = static_cast<int32_t>(size);  // 2 GiB and above read as "not available"
  writer.sourceFileSize = info->size;
  writer.sourceAccessTime = UnixTimeFromFileTime(info->lastAccessTime);
  writer.sourceWriteTime = UnixTimeFromFileTime(info->lastWriteTime);
  writer.sourceCreationTime = UnixTimeFromFileTime(info->creationTime);
  writer.sourceDosDateTime = DosDateTimeFromFileTime(info->lastWriteTime).Packed();
  return RESULT_OK;
}

int32_t ReadEntrySource(ArchiveWriter& writer, uint8_t* buffer, uint32_t count) {
  if (writer.sourceStopped) return 0;
  platform::Transfer read;
  if (writer.sourceBytes) {
    std::span<const uint8_t>& rest = *writer.sourceBytes;
    read.count = static_cast<uint32_t>(std::min<size_t>(count, rest.size()));
    std::copy_n(rest.begin(), read.count, buffer);
    rest = rest.subspan(read.count);
  } else if (writer.sourceFile != nullptr) {
    read = writer.sourceFile->Read(buffer, count);
    if (!read.ok) return 0;
  } else {
    writer.stickyError = RESULT_BAD_STATE;
    return 0;
  }
  if (writer.entryOptions != nullptr && writer.entryOptions->onRead && read.count > 0 &&
      !writer.entryOptions->onRead(read.count)) {
    writer.sourceStopped = true;
    return 0;
  }
  writer.bytesRead += read.count;
  writer.runningCrc = Crc32Update(writer.runningCrc, buffer, read.count);
  return static_cast<int32_t>(read.count);
}

void CloseEntrySource(ArchiveWriter& writer) {
  if (writer.ownsSourceFile) writer.ownedSourceFile.reset();
  writer.ownsSourceFile = false;
  writer.sourceFile = nullptr;
  writer.sourceBytes.reset();
}

ResultCode StoreEntryData(ArchiveWriter& writer) {
  uint32_t total = 0;
  uint8_t* buffer = writer.dataBuffer->data();
  for (int32_t n; (n = ReadEntrySource(writer, buffer, kDataBufferSize)) > 0;) {
    const auto count = static_cast<uint32_t>(n);
    if (WriteOutput(writer, buffer, count) != count) return RESULT_SIZE_MISMATCH;
    total += count;
  }
  writer.dataSize = total;
  return RESULT_OK;
}

ResultCode DeflateEntryData(ArchiveWriter& writer, EntryHeader& header) {
  if (!writer.compressor) writer.compressor = CreateCompressor();
  const int32_t level =
      writer.entryOptions != nullptr ? writer.entryOptions->level : kDefaultCompressionLevel;
  writer.dataSize = CompressEntry(*writer.compressor, &writer, PullInput, DrainOutput, level,
                                  writer.dataBuffer->data(), kDataBufferSize, &header.flags);
  if (writer.drainFailed) return RESULT_WRITE_FAILED;
  return writer.compressor->failureText != nullptr ? RESULT_CODEC_FAILED : RESULT_OK;
}

bool WriteLocalHeader(ArchiveWriter& writer, const EntryHeader& header) {
  using namespace zip::local_header;
  std::array<uint8_t, kFixedSize> fixed{};
  const auto set = [&fixed](Field field, uint32_t value) {
    zip::StoreField(fixed, kFields[field], value);
  };
  set(kSignatureField, kSignature);
  set(kVersionNeeded, header.versionNeeded);
  set(kFlags, header.localFlags);
  set(kMethod, header.method);
  set(kTime, header.dosDateTime & 0xFFFF);
  set(kDate, header.dosDateTime >> 16);
  set(kCrc, header.crc);
  set(kCompressedSize, header.compressedSize);
  set(kUncompressedSize, header.uncompressedSize);
  set(kNameLength, header.nameLength & 0xFFFF);
  set(kExtraLength, header.localExtraLength & 0xFFFF);
  return WriteEntryRecord(writer, fixed, header, header.localExtra.data(), header.localExtraLength);
}

namespace {

// Where the entry being added takes its bytes and its description from.
enum class SourceKind { kFile, kMemory, kDirectory };

// A name as the records hold it: '/' separators, UTF-8, at most kMaxNameBytes. Empty when the
// name is missing, empty or too long (refused, never cut).
std::optional<std::string> RecordName(const char16_t* name, bool directory) {
  if (name == nullptr || *name == 0) return std::nullopt;
  std::u16string entryName(name);
  std::replace(entryName.begin(), entryName.end(), u'\\', u'/');
  if (directory && entryName.back() != u'/') entryName += u'/';
  if (entryName.size() >= kNameUnits) return std::nullopt;
  std::string utf8 = platform::Utf8FromUtf16(entryName);
  if (utf8.size() > kMaxNameBytes) return std::nullopt;
  return utf8;
}

// Describes a source that is not a file: the given write time (or now) for all three times.
void DescribeWithoutFile(ArchiveWriter& writer, uint32_t attributes, uint64_t size,
                         std::optional<platform::FileTime> lastWrite) {
  platform::FileTime time = 0;
  if (lastWrite) {
    time = *lastWrite;
  } else {
    platform::FileTime local = 0;
    platform::SystemTimeToFileTime(platform::GetLocalTime(), local);
    time = platform::LocalFileTimeToFileTime(local);
  }
  writer.sourceAttributes = attributes;
  writer.sourceSize =
      size <= uint64_t{std::numeric_limits<int32_t>::max()} ? static_cast<int32_t>(size) : -1;
  writer.sourceFileSize = size;
  writer.sourceDosDateTime = DosDateTimeFromFileTime(time).Packed();
  writer.sourceWriteTime = writer.sourceAccessTime = writer.sourceCreationTime =
      UnixTimeFromFileTime(time);
}

// The steps after the source is chosen and described: limits, provisional header, data, final
// header. `header.method` is set.
ResultCode WriteEntry(ArchiveWriter& writer, const std::string& utf8, EntryHeader& header) {
  const auto nameLength = static_cast<uint32_t>(utf8.size());
  if (ExceedsRecordLimits(writer, nameLength, writer.sourceFileSize, header.method)) {
    CloseEntrySource(writer);
    return RESULT_WRITE_FAILED;
  }

  std::copy(utf8.begin(), utf8.end(), header.name.begin());
  header.nameLength = nameLength;
  header.dosDateTime = writer.sourceDosDateTime;
  header.externalAttributes = writer.sourceAttributes;
  header.localHeaderOffset = writer.writePosition;
  header.flags = header.localFlags = zip::kFlagDataDescriptor;
  header.crc = 0;
  const bool sizeKnown = writer.sourceSize >= 0;
  header.uncompressedSize = sizeKnown ? static_cast<uint32_t>(writer.sourceSize) : 0xFFFFFFFF;
  header.compressedSize =
      header.method == zip::kMethodStored && sizeKnown ? header.uncompressedSize : 0;
  BuildTimestampBlocks(writer, header);

  if (!WriteLocalHeader(writer, header)) {
    CloseEntrySource(writer);
    ResynchroniseAfterFailure(writer);
    return RESULT_WRITE_FAILED;
  }
  writer.writePosition +=
      static_cast<uint32_t>(zip::local_header::kFixedSize) + nameLength + header.localExtraLength;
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
  writer.directoryBytes += CentralHeaderSize(header.nameLength);
  return RESULT_OK;
}

// The shared path of the three ways to add an entry.
ResultCode AddAnyEntry(ArchiveWriter& writer, const char16_t* name, SourceKind kind,
                       const char16_t* sourcePath, std::span<const uint8_t> bytes,
                       std::optional<platform::FileTime> lastWrite, const EntryOptions& options) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  const std::optional<std::string> utf8 = RecordName(name, kind == SourceKind::kDirectory);
  if (!utf8) return RESULT_BAD_ARGUMENTS;

  EntryHeader header;
  const bool stored = kind == SourceKind::kDirectory || options.level == 0 ||
                      IsStoredExtension(platform::Utf16FromUtf8(*utf8));
  header.method = stored ? zip::kMethodStored : zip::kMethodDeflated;
  if (kind == SourceKind::kFile) {
    const ResultCode opened = OpenEntrySource(writer, sourcePath);
    if (opened != RESULT_OK) return opened;
  } else {
    ResetSource(writer);
    const uint32_t attributes =
        kind == SourceKind::kDirectory
            ? ExternalAttributes(platform::kAttributeDirectory, false) | zip::kModeOwnerExecute
            : ExternalAttributes(platform::kAttributeArchive, false);
    DescribeWithoutFile(writer, attributes, bytes.size(), lastWrite);
    writer.sourceBytes = bytes;
  }
  writer.entryOptions = &options;
  const ResultCode result = WriteEntry(writer, *utf8, header);
  writer.entryOptions = nullptr;
  return result;
}

}  // namespace

ResultCode AddEntry(ArchiveWriter& writer, const char16_t* name, const char16_t* sourcePath) {
  return AddEntry(writer, name, sourcePath, EntryOptions{});
}

ResultCode AddEntry(ArchiveWriter& writer, const char16_t* name, const char16_t* sourcePath,
                    const EntryOptions& options) {
  return AddAnyEntry(writer, name, SourceKind::kFile, sourcePath, {}, std::nullopt, options);
}

ResultCode AddMemoryEntry(ArchiveWriter& writer, const char16_t* name,
                          std::span<const uint8_t> bytes, const EntryOptions& options) {
  return AddAnyEntry(writer, name, SourceKind::kMemory, nullptr, bytes, std::nullopt, options);
}

ResultCode AppendWrittenEntry(ArchiveWriter& writer, EntryHeader header, platform::File& bytes,
                              uint64_t from, uint32_t length) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  const uint64_t end = uint64_t{writer.writePosition} + length + writer.directoryBytes +
                       CentralHeaderSize(header.nameLength) + zip::end_record::kFixedSize;
  if (writer.entries.size() >= zip::kMaxEntries || end > zip::kMaxArchiveOffset) {
    return RESULT_WRITE_FAILED;
  }
  if (!bytes.SeekTo(from)) return RESULT_NO_FILE;
  uint8_t* buffer = writer.dataBuffer->data();
  for (uint32_t left = length; left > 0;) {
    const platform::Transfer read = bytes.Read(buffer, std::min(left, kDataBufferSize));
    if (!read.ok || read.count == 0) {
      ResynchroniseAfterFailure(writer);
      return left == length ? RESULT_NO_FILE : RESULT_WRITE_FAILED;
    }
    if (WriteOutput(writer, buffer, read.count) != read.count) {
      ResynchroniseAfterFailure(writer);
      return RESULT_WRITE_FAILED;
    }
    left -= read.count;
  }
  header.localHeaderOffset = writer.writePosition;
  writer.writePosition += length;
  writer.entries.push_back(header);
  writer.directoryBytes += CentralHeaderSize(header.nameLength);
  return RESULT_OK;
}

ResultCode AddDirectoryEntry(ArchiveWriter& writer, const char16_t* name,
                             std::optional<platform::FileTime> lastWrite) {
  EntryOptions stored;
  stored.level = 0;
  return AddAnyEntry(writer, name, SourceKind::kDirectory, nullptr, {}, lastWrite, stored);
}

}  // namespace quorvex
