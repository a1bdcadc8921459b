// The ZIP records as bytes: one table of offsets and widths per record, written once and used by
// both the writer (encode) and the reader (decode, and the order in which it reads fields).
//
// Representation: every integer is little-endian; in the classic records sizes and offsets are 32
// bits and counts 16 bits. A value too large for its classic field is stored as all ones there and
// carried in the Zip64 records and extra block at the end of this file. A record's fixed part is
// followed by its variable parts (name, extra field, comment) with no filler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::zip {

struct FieldLayout {
  uint16_t offset;
  uint8_t width;  // 2 or 4; 8 only in the Zip64 records (LoadWideField)
};

// Little-endian load and store of a field within a record's fixed bytes.
constexpr uint32_t LoadField(std::span<const uint8_t> record, FieldLayout field) {
  uint32_t value = 0;
  for (unsigned i = field.width; i-- > 0;)
    value = (value << 8) | record[field.offset + i];
  return value;
}

// As LoadField, for fields of any width up to 8.
constexpr uint64_t LoadWideField(std::span<const uint8_t> record, FieldLayout field) {
  uint64_t value = 0;
  for (unsigned i = field.width; i-- > 0;)
    value = (value << 8) | record[field.offset + i];
  return value;
}

constexpr void StoreField(std::span<uint8_t> record, FieldLayout field, uint32_t value) {
  for (unsigned i = 0; i < field.width; ++i) {
    record[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// True when the fields tile [0, size) in order with no gap or overlap.
template <size_t N>
constexpr bool FieldsTile(const std::array<FieldLayout, N>& fields, size_t size) {
  size_t next = 0;
  for (const FieldLayout& field : fields) {
    if (field.offset != next || (field.width != 2 && field.width != 4 && field.width != 8)) {
      return false;
    }
    next += field.width;
  }
  return next == size;
}

// Local file header: 30 fixed bytes, then name and extra field; the entry data follows.
namespace local_header {
inline constexpr uint32_t kSignature = 0x04034B50;
inline constexpr size_t kFixedSize = 30;
enum Field : size_t {
  kSignatureField,
  kVersionNeeded,
  kFlags,
  kMethod,
  kTime,
  kDate,
  kCrc,
  kCompressedSize,
  kUncompressedSize,
  kNameLength,
  kExtraLength,
  kFieldCount
};
inline constexpr std::array<FieldLayout, kFieldCount> kFields{{{0, 4},
                                                               {4, 2},
                                                               {6, 2},
                                                               {8, 2},
                                                               {10, 2},
                                                               {12, 2},
                                                               {14, 4},
                                                               {18, 4},
                                                               {22, 4},
                                                               {26, 2},
                                                               {28, 2}}};
static_assert(FieldsTile(kFields, kFixedSize));
}  // namespace local_header

// Central directory file header: 46 fixed bytes, then name, extra field and comment.
namespace central_header {
inline constexpr uint32_t kSignature = 0x02014B50;
inline constexpr size_t kFixedSize = 46;
enum Field : size_t {
  kSignatureField,
  kVersionMadeBy,
  kVersionNeeded,
  kFlags,
  kMethod,
  kTime,
  kDate,
  kCrc,
  kCompressedSize,
  kUncompressedSize,
  kNameLength,
  kExtraLength,
  kCommentLength,
  kDiskStart,
  kInternalAttributes,
  kExternalAttributes,
  kLocalHeaderOffset,
  kFieldCount
};
inline constexpr std::array<FieldLayout, kFieldCount> kFields{{{0, 4},
                                                               {4, 2},
                                                               {6, 2},
                                                               {8, 2},
                                                               {10, 2},
                                                               {12, 2},
                                                               {14, 2},
                                                               {16, 4},
                                                               {20, 4},
                                                               {24, 4},
                                                               {28, 2},
                                                               {30, 2},
                                                               {32, 2},
                                                               {34, 2},
                                                               {36, 2},
                                                               {38, 4},
                                                               {42, 4}}};
static_assert(FieldsTile(kFields, kFixedSize));
}  // namespace central_header

// End of central directory record: 22 bytes; no comment is written.
namespace end_record {
inline constexpr uint32_t kSignature = 0x06054B50;
inline constexpr std::array<uint8_t, 4> kSignatureBytes{0x50, 0x4B, 0x05, 0x06};
inline constexpr size_t kFixedSize = 22;
enum Field : size_t {
  kSignatureField,
  kDiskNumber,
  kDirectoryDisk,
  kEntriesOnDisk,
  kTotalEntries,
  kDirectorySize,
  kDirectoryOffset,
  kCommentLength,
  kFieldCount
};
inline constexpr std::array<FieldLayout, kFieldCount> kFields{
    {{0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}}};
static_assert(FieldsTile(kFields, kFixedSize));
}  // namespace end_record

// An extra field is a sequence of blocks: tag (2 bytes), data size d (2 bytes), d bytes of data.
namespace extra_block {
inline constexpr size_t kHeaderSize = 4;
}  // namespace extra_block

// The extended-timestamp block ("UT"): a flags byte, then each time whose flag is set
// (modification, access, creation) as signed 32-bit seconds since 1970. The local form carries all
// three times, the central form the flags byte and the modification time alone.
namespace extended_timestamp {
inline constexpr uint16_t kTag = 0x5455;
inline constexpr uint8_t kModificationPresent = 0x01;
inline constexpr uint8_t kAccessPresent = 0x02;
inline constexpr uint8_t kCreationPresent = 0x04;
inline constexpr uint8_t kAllPresent = kModificationPresent | kAccessPresent | kCreationPresent;
inline constexpr size_t kLocalSize = 17;
inline constexpr size_t kCentralSize = 9;
}  // namespace extended_timestamp

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDeflateMaximum = 0x0002;
inline constexpr uint16_t kFlagDeflateFast = 0x0004;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// Version made by: 2.3 on host 11. Version needed to extract: 2.0.
inline constexpr uint16_t kVersionMadeBy = 0x0B17;
inline constexpr uint16_t kVersionNeeded = 20;

// Hosts whose external attributes carry DOS attribute bits in the low byte; every other host
// carries a Unix mode word in the high 16 bits.
constexpr bool HostHasDosAttributes(uint8_t host) {
  return host == 0 || host == 7 || host == 11 || host == 14;
}

// Unix mode bits of the external attribute word (already shifted into the high half).
inline constexpr uint32_t kModeRegularFile = 0x8000u << 16;
inline constexpr uint32_t kModeDirectory = 0x4000u << 16;
inline constexpr uint32_t kModeOwnerRead = 0x0100u << 16;
inline constexpr uint32_t kModeOwnerWrite = 0x0080u << 16;
inline constexpr uint32_t kModeOwnerExecute = 0x0040u << 16;
// The DOS attribute bits that are copied into the low byte (read-only, hidden, system, directory,
// archive).
inline constexpr uint32_t kDosAttributeMask = 0x37;

// Largest values the records can carry.
inline constexpr uint32_t kMaxEntries = 0xFFFF;
inline constexpr uint64_t kMaxArchiveOffset = 0xFFFFFFFF;

// Zip64 end of central directory record: 56 fixed bytes, then extensible data that readers skip.
// It stands in front of its locator, which stands in front of the end record.
namespace zip64_end_record {
inline constexpr uint32_t kSignature = 0x06064B50;
inline constexpr size_t kFixedSize = 56;
enum Field : size_t {
  kSignatureField,
  kRecordSize,  // of what follows this field: 44 plus the extensible data
  kVersionMadeBy,
  kVersionNeeded,
  kDiskNumber,
  kDirectoryDisk,
  kEntriesOnDisk,
  kTotalEntries,
  kDirectorySize,
  kDirectoryOffset,
  kFieldCount
};
inline constexpr std::array<FieldLayout, kFieldCount> kFields{
    {{0, 4}, {4, 8}, {12, 2}, {14, 2}, {16, 4}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 8}}};
static_assert(FieldsTile(kFields, kFixedSize));
}  // namespace zip64_end_record

// Zip64 end of central directory locator: 20 bytes right in front of the end record.
namespace zip64_locator {
inline constexpr uint32_t kSignature = 0x07064B50;
inline constexpr size_t kFixedSize = 20;
enum Field : size_t { kSignatureField, kEndRecordDisk, kEndRecordOffset, kTotalDisks, kFieldCount };
inline constexpr std::array<FieldLayout, kFieldCount> kFields{{{0, 4}, {4, 4}, {8, 8}, {16, 4}}};
static_assert(FieldsTile(kFields, kFixedSize));
}  // namespace zip64_locator

// The Zip64 extra block (tag 0x0001): the 64-bit values whose classic field is saturated, in this
// order, each present only when its classic field holds all ones: uncompressed size, compressed
// size, local header offset (8 bytes each), disk start (4 bytes).
namespace zip64_extra {
inline constexpr uint16_t kTag = 0x0001;
inline constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
inline constexpr uint32_t kSaturated16 = 0xFFFF;
}  // namespace zip64_extra

// The Unicode Path extra block (tag 0x7075, "up"): version 1, the CRC-32 of the header's stored
// name, then the name in UTF-8 (the rest of the block).
namespace unicode_path_extra {
inline constexpr uint16_t kTag = 0x7075;
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kNameOffset = 5;
}  // namespace unicode_path_extra

// Data descriptor after an entry's data (bit 3): an optional signature, the CRC-32, and both sizes
// in 4 bytes, or in 8 when the entry has Zip64 sizes.
namespace data_descriptor {
inline constexpr uint32_t kSignature = 0x08074B50;
}  // namespace data_descriptor

// Compression methods read through the system's libraries, and the flag of strong encryption.
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstandard = 93;
inline constexpr uint16_t kMethodXz = 95;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
// LZMA entries: bit 1 says the stream ends with an end marker.
inline constexpr uint16_t kFlagLzmaEndMarker = 0x0002;

}  // namespace quorvex::zip
