#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

#include "deflate/deflate_compressor.h"
#include "writer/archive_writer.h"
#include "writer/record_output.h"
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

// Both forms of the extended-timestamp block, from the source's times.
void BuildTimestampBlocks(const EntrySource& source, EntryHeader& header) {
  using namespace zip::extended_timestamp;
  const auto prefix = [](uint8_t* block, uint8_t dataSize) {
    zip::StoreLittleEndian(block, 2, kTag);
    zip::StoreLittleEndian(block + 2, 2, dataSize);
    block[4] = kAllPresent;
  };
  // Each time is the low 32 bits of the signed seconds.
  const auto put = [](uint8_t* at, int64_t seconds) {
    zip::StoreLittleEndian(at, 4, static_cast<uint32_t>(seconds));
  };
  prefix(header.localExtra.data(), kLocalSize - zip::extra_block::kHeaderSize);
  put(&header.localExtra[5], source.sourceWriteTime);
  put(&header.localExtra[9], source.sourceAccessTime);
  put(&header.localExtra[13], source.sourceCreationTime);
  prefix(header.centralExtra.data(), kCentralSize - zip::extra_block::kHeaderSize);
  put(&header.centralExtra[5], source.sourceWriteTime);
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
  WriteOutput(*static_cast<ArchiveWriter*>(owner), buffer, *count);
  *count = 0;
}

// After a failed entry whose bytes reached the file, the next record begins at the output's real
// end, so every later offset is true. If even that cannot be found, no further entry is taken.
void ResynchroniseAfterFailure(ArchiveWriter& writer) {
  if (!writer.output.IsOpen()) return;
  if (!writer.output.SeekToRealEnd() && writer.stickyError == RESULT_OK) {
    writer.stickyError = RESULT_SEEK_FAILED;
  }
}

}  // namespace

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

// Steps after the provisional header: data, rewrite in place, back to the end.
ResultCode WriteDataAndFinalHeader(ArchiveWriter& writer, EntryHeader& header) {
  const uint64_t dataStart = WritePosition(writer);
  const ResultCode data = header.method == zip::kMethodDeflated ? DeflateEntryData(writer, header)
                                                                : StoreEntryData(writer);
  CloseEntrySource(writer);
  const uint64_t dataSize = WritePosition(writer) - dataStart;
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
  header.crc = source.runningCrc;
  header.compressedSize = dataSize;
  header.uncompressedSize = source.bytesRead;
  header.flags &= static_cast<uint16_t>(~zip::kFlagDataDescriptor);
  header.localFlags = header.flags;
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
  if (source.options != nullptr && source.options->onRead && read.count > 0 &&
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
    if (WriteOutput(writer, buffer, count) != count) return RESULT_SIZE_MISMATCH;
  }
  return RESULT_OK;
}

ResultCode DeflateEntryData(ArchiveWriter& writer, EntryHeader& header) {
  if (!writer.compressor) writer.compressor = CreateCompressor();
  const uint32_t failuresBefore = writer.output.Failures();
  // The compressed size it returns is 32-bit; the output counts the bytes that went out instead.
  const int32_t level =
      writer.source.options != nullptr ? writer.source.options->level : kDefaultCompressionLevel;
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
  const uint32_t extraLength = ComposeExtra(extra, zip64, header.localExtra);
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

// The shared path of the three ways to add an entry.
ResultCode AddAnyEntry(ArchiveWriter& writer, std::string_view name, SourceKind kind,
                       const std::filesystem::path& sourcePath, std::span<const uint8_t> bytes,
                       std::optional<platform::FileTime> lastWrite, const EntryOptions& options) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  // A name ends at its first NUL, as every reader would take it.
  name = name.substr(0, name.find('\0'));
  if (name.empty()) return RESULT_BAD_ARGUMENTS;
  std::string utf8(name);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  if (kind == SourceKind::kDirectory && utf8.back() != '/') utf8 += '/';
  // Names that the headers cannot carry are refused, never cut.
  if (utf8.size() > kMaxNameBytes) return RESULT_BAD_ARGUMENTS;

  EntryHeader header;
  const bool stored =
      kind == SourceKind::kDirectory || options.level == 0 || IsStoredExtension(utf8);
  header.method = stored ? zip::kMethodStored : zip::kMethodDeflated;
  if (kind == SourceKind::kFile) {
    const ResultCode opened = OpenEntrySource(writer, sourcePath);
    if (opened != RESULT_OK) return opened;
  } else {
    writer.source = EntrySource{};
    const uint32_t attributes =
        kind == SourceKind::kDirectory
            ? ExternalAttributes(platform::kAttributeDirectory, false) | zip::kModeOwnerExecute
            : ExternalAttributes(platform::kAttributeArchive, false);
    DescribeWithoutFile(writer.source, attributes, bytes.size(), lastWrite);
    writer.source.sourceBytes = bytes;
  }
  writer.source.options = &options;
  const EntrySource& source = writer.source;
  // Reading the archive into itself would never end (or, from the file it replaces, would store
  // an archive that is about to vanish).
  if (IsTheArchive(writer, source.identity)) {
    CloseEntrySource(writer);
    return RESULT_NO_FILE;
  }

  header.nameLength = static_cast<uint32_t>(utf8.size());
  header.dosDateTime = source.sourceDosDateTime;
  header.externalAttributes = source.sourceAttributes;
  if (options.unixMode) {
    header.versionMadeBy = static_cast<uint16_t>((kHostUnix << 8) | (zip::kVersionMadeBy & 0xFF));
    header.externalAttributes = *options.unixMode << 16;
  }
  header.localHeaderOffset = WritePosition(writer);
  header.zip64Sizes = NeedsZip64Sizes(header.method, source.sourceSize);
  if (header.zip64Sizes) header.localExtraLength += zip::zip64_extra::kLocalSize;
  if (header.zip64Sizes || header.localHeaderOffset >= zip::kZip64Marker32) {
    header.versionNeeded = zip::kVersionNeededZip64;
  }
  header.flags = zip::kFlagDataDescriptor;
  // Other tools read a name as UTF-8 only when told; an ASCII name reads the same either way.
  if (HasNonAsciiByte(utf8)) header.flags |= zip::kFlagUtf8;
  header.name = std::move(utf8);
  header.localFlags = header.flags;
  header.crc = 0;
  // A size with the top bit set counts as not available for the 32-bit provisional fields.
  const bool sizeKnown =
      source.sourceSize >= 0 &&
      (header.zip64Sizes || source.sourceSize <= std::numeric_limits<int32_t>::max());
  const uint64_t unknownSize = header.zip64Sizes ? 0 : zip::kZip64Marker32;
  header.uncompressedSize = sizeKnown ? static_cast<uint64_t>(source.sourceSize) : unknownSize;
  header.compressedSize =
      header.method == zip::kMethodStored && sizeKnown ? header.uncompressedSize : 0;
  BuildTimestampBlocks(source, header);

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

ResultCode AddDirectoryEntry(ArchiveWriter& writer, std::string_view name,
                             std::optional<platform::FileTime> lastWrite) {
  EntryOptions stored;
  stored.level = 0;
  return AddAnyEntry(writer, name, SourceKind::kDirectory, {}, {}, lastWrite, stored);
}

namespace {

// AddEntry gives a local header that begins past the 32-bit offsets the Zip64 version; the other
// writer wrote it nearer the start. True when the header's copy must say so.
bool PlaceWrittenEntry(ArchiveWriter& writer, EntryHeader& header) {
  header.localHeaderOffset = WritePosition(writer);
  const bool raiseVersion = header.localHeaderOffset >= zip::kZip64Marker32 &&
                            header.versionNeeded != zip::kVersionNeededZip64;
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
