#include "reader/archive_source.h"

#include <cassert>
#include <limits>

namespace quorvex {
namespace {

ValueRead ReadLittleEndian(ArchiveSource& source, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const ByteRead byte = ReadByte(source);
    // The end of the file inside a value is a short read: the record is truncated.
    if (byte.status != STATUS_OK || !byte.present) return {STATUS_IO_ERROR, 0};
    // Bytes 0x34 then 0x12 give 0x34 | 0x12 << 8 = 0x1234.
    value |= uint32_t{byte.value} << (8 * i);
  }
  return {STATUS_OK, value};
}

// One read of up to `count` bytes from wherever the source's bytes are; a failure is remembered.
platform::Transfer Read(ArchiveSource& source, void* buffer, uint32_t count) {
  platform::Transfer moved;
  if (source.bytes) {
    const std::optional<size_t> read =
        source.bytes->ReadAt(source.position, {static_cast<std::byte*>(buffer), count});
    moved = {read ? static_cast<uint32_t>(*read) : 0, read.has_value()};
    source.position += moved.count;
  } else {
    moved = source.file->Read(buffer, count);
  }
  if (!moved.ok) source.readError = true;
  return moved;
}

}  // namespace

std::optional<ArchiveSource> OpenSource(const std::filesystem::path& path) {
  std::optional<platform::File> file = platform::File::OpenForReading(path);
  if (!file) return std::nullopt;
  ArchiveSource source;
  source.file = std::move(file);
  source.seekable = source.file->Tell().has_value();
  return source;
}

ArchiveSource OpenSource(std::shared_ptr<ByteSource> bytes) {
  ArchiveSource source;
  source.bytes = std::move(bytes);
  source.seekable = true;
  return source;
}

std::optional<uint64_t> SourceSize(ArchiveSource& source) {
  if (!source.seekable) return std::nullopt;
  if (source.bytes) return source.bytes->Size();
  return source.file->SeekToEnd();
}

std::optional<ArchiveSource> OpenSplitSource(const std::filesystem::path& named,
                                             const PartSet& set) {
  std::optional<ArchiveSource> source = OpenSource(named);
  if (!source) return std::nullopt;
  source->bytes = PartedFile::Open(set.parts);
  if (!source->bytes) return std::nullopt;
  source->diskNumbered = set.diskNumbered;
  source->seekable = true;
  return source;
}

uint64_t PartCount(const ArchiveSource& source) {
  return source.bytes ? source.bytes->PartCount() : 1;
}

std::optional<uint64_t> PartStart(const ArchiveSource& source, uint32_t disk) {
  if (source.bytes) return source.bytes->PartStart(disk);
  return disk == 0 ? std::optional<uint64_t>(0) : std::nullopt;
}

ReaderStatus PositionSource(ArchiveSource& source, uint64_t position) {
  if (!source.seekable) return STATUS_IO_ERROR;
  if (source.bytes) {
    if (position > source.bytes->Size()) return STATUS_IO_ERROR;
    source.position = position;
    return STATUS_OK;
  }
  return source.file->SeekTo(position) ? STATUS_OK : STATUS_IO_ERROR;
}

uint32_t ReadItems(ArchiveSource& source, void* buffer, uint32_t itemSize, uint32_t count) {
  assert(itemSize > 0 && "ReadItems: item size must not be 0");
  const uint64_t bytes = uint64_t{itemSize} * count;
  assert(bytes <= std::numeric_limits<uint32_t>::max() && "ReadItems: request beyond 32 bits");
  const platform::Transfer moved = Read(source, buffer, static_cast<uint32_t>(bytes));
  return moved.count / itemSize;
}

ReaderStatus ReadExactly(ArchiveSource& source, std::span<uint8_t> bytes) {
  if (bytes.empty()) return STATUS_OK;
  assert(bytes.size() <= std::numeric_limits<uint32_t>::max() && "ReadExactly: beyond 32 bits");
  const platform::Transfer moved = Read(source, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return moved.ok && moved.count == bytes.size() ? STATUS_OK : STATUS_IO_ERROR;
}

ByteRead ReadByte(ArchiveSource& source) {
  uint8_t byte = 0;
  if (ReadItems(source, &byte, 1, 1) == 1) return {STATUS_OK, true, byte};
  return {source.readError ? STATUS_IO_ERROR : STATUS_OK, false, 0};
}

ValueRead ReadUInt16(ArchiveSource& source) {
  return ReadLittleEndian(source, 2);
}

ValueRead ReadUInt32(ArchiveSource& source) {
  return ReadLittleEndian(source, 4);
}

ValueRead ReadField(ArchiveSource& source, zip::FieldLayout field) {
  assert((field.width == 2 || field.width == 4) && "ReadField: fields are 2 or 4 bytes wide");
  return ReadLittleEndian(source, field.width);
}

}  // namespace quorvex
