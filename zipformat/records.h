// The ZIP records as bytes: one table of offsets and widths per record, written once and used by
// both the writer (encode) and the reader (decode, and the order in which it reads fields).
//
// Representation: every integer is little-endian; sizes and offsets are 32 bits, counts 16 bits,
// with the Zip64 records carrying 64-bit values where those do not fit. A record's fixed part is
// followed by its variable parts (name, extra field, comment) with no filler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::zip {

// The one little-endian load and store of the code base: `width` bytes (1 to 8) at `at`.
constexpr uint64_t LoadLittleEndian(const uint8_t* at, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = width; i-- > 0;)
    value = (value << 8) | at[i];
  return value;
}

constexpr void StoreLittleEndian(uint8_t* at, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Entry data moves between files in blocks of up to this many bytes (reading and writing).
inline constexpr uint32_t kDataBlockSize = 16384;

struct FieldLayout {
  uint16_t offset;
  uint8_t width;  // 2, 4 or 8 (8 only in the Zip64 records)
};

// Little-endian load and store of a field within a record's fixed bytes.
constexpr uint32_t LoadField(std::span<const uint8_t> record, FieldLayout field) {
  return static_cast<uint32_t>(LoadLittleEndian(record.data() + field.offset, field.width));
}

constexpr uint64_t LoadField64(std::span<const uint8_t> record, FieldLayout field) {
  return LoadLittleEndian(record.data() + field.offset, field.width);
}

constexpr void StoreField(std::span<uint8_t> record, FieldLayout field, uint64_t value) {
  StoreLittleEndian(record.data() + field.offset, field.width, value);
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

// Data descriptor: after an entry's data when its flags have kFlagDataDescriptor, carrying the
// CRC-32 and sizes its local header left as zeros. The signature is optional for readers; writers
// write it. The sizes are 8 bytes wide when the local header has a Zip64 block, else 4.
namespace data_descriptor {
inline constexpr uint32_t kSignature = 0x08074B50;
inline constexpr FieldLayout kSignatureField{0, 4};
inline constexpr FieldLayout kCrc{4, 4};
inline constexpr size_t kSizesOffset = 8;
inline constexpr size_t kSize = kSizesOffset + 2 * 4;       // with 4-byte sizes
inline constexpr size_t kZip64Size = kSizesOffset + 2 * 8;  // with 8-byte sizes
}  // namespace data_descriptor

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

// Zip64 end of central directory record: 56 bytes with no extensible data. It follows the
// central directory and carries the 64-bit count, size and offset.
namespace zip64_end_record {
inline constexpr uint32_t kSignature = 0x06064B50;
inline constexpr size_t kFixedSize = 56;
// The "size of this record" field counts the bytes after itself.
inline constexpr uint64_t kRecordSizeValue = kFixedSize - 12;
enum Field : size_t {
  kSignatureField,
  kRecordSize,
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

// Zip64 end of central directory locator: 20 bytes right before the end record, pointing at the
// Zip64 end record.
namespace zip64_locator {
inline constexpr uint32_t kSignature = 0x07064B50;
inline constexpr size_t kFixedSize = 20;
enum Field : size_t { kSignatureField, kRecordDisk, kRecordOffset, kTotalDisks, kFieldCount };
inline constexpr std::array<FieldLayout, kFieldCount> kFields{{{0, 4}, {4, 4}, {8, 8}, {16, 4}}};
static_assert(FieldsTile(kFields, kFixedSize));
}  // namespace zip64_locator

// The Zip64 extended information block (tag 0x0001): 8-byte values in this order, each present
// only where its header field holds the marker — uncompressed size, compressed size, local header
// offset (central header only). A local header that has the block carries both sizes.
namespace zip64_extra {
inline constexpr uint16_t kTag = 0x0001;
inline constexpr size_t kValueSize = 8;
inline constexpr size_t kLocalSize = 4 + 2 * kValueSize;  // block header, both sizes
}  // namespace zip64_extra

// The value of a 32-bit size or offset field, or of a 16-bit count, that says "see the Zip64
// record": any value this large or larger is carried there instead.
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Marker16 = 0xFFFF;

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
inline constexpr size_t kTimeSize = 4;
}  // namespace extended_timestamp

// The Unix owner block ("ux", tag 0x7875): version 1, then the user id and the group id, each
// after a byte giving its width. The writer gives both 2 bytes when both fit, else 4, in the
// local and central forms; kSize is the longer form.
namespace unix_owner {
inline constexpr uint16_t kTag = 0x7875;
inline constexpr uint8_t kVersion = 1;
inline constexpr uint8_t kIdSize = 4;
inline constexpr uint8_t kShortIdSize = 2;
inline constexpr size_t kSize = extra_block::kHeaderSize + 1 + 2 * (1 + kIdSize);
}  // namespace unix_owner

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDeflateMaximum = 0x0002;
inline constexpr uint16_t kFlagDeflateFast = 0x0004;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// Version made by: 2.3 on host 11. Version needed to extract: 2.0, or 4.5 for an entry or an
// archive that carries Zip64 records.
inline constexpr uint16_t kVersionMadeBy = 0x0B17;
inline constexpr uint16_t kVersionNeeded = 20;
inline constexpr uint16_t kVersionNeededZip64 = 45;

// Hosts whose external attributes carry DOS attribute bits in the low byte; every other host
// carries a Unix mode word in the high 16 bits.
constexpr bool HostHasDosAttributes(uint8_t host) {
  return host == 0 || host == 7 || host == 11 || host == 14;
}

// Unix mode bits of the external attribute word (already shifted into the high half).
// The file type is the whole field under kModeTypeMask: its bit patterns overlap (a block device
// or a socket has the directory's bit as well), so no single bit tells a type.
inline constexpr uint32_t kModeTypeMask = 0xF000u << 16;
inline constexpr uint32_t kModeRegularFile = 0x8000u << 16;
inline constexpr uint32_t kModeDirectory = 0x4000u << 16;
inline constexpr uint32_t kModeSymbolicLink = 0xA000u << 16;
inline constexpr uint32_t kModeOwnerRead = 0x0100u << 16;
inline constexpr uint32_t kModeOwnerWrite = 0x0080u << 16;
inline constexpr uint32_t kModeOwnerExecute = 0x0040u << 16;
// The DOS attribute bits that are copied into the low byte (read-only, hidden, system, directory,
// archive).
inline constexpr uint32_t kDosAttributeMask = 0x37;

// The Unicode Path extra block (tag 0x7075, "up"): version 1, the CRC-32 of the header's stored
// name, then the name in UTF-8 (the rest of the block).
namespace unicode_path_extra {
inline constexpr uint16_t kTag = 0x7075;
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kNameOffset = 5;
}  // namespace unicode_path_extra

// Deflate64, which the reader decodes itself.
inline constexpr uint16_t kMethodDeflate64 = 9;
// Compression methods read through the system's libraries, and the flag of strong encryption.
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstandard = 93;
inline constexpr uint16_t kMethodXz = 95;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;

// An entry encrypted with AES has method 99 in both headers and this block (tag 0x9901) in both
// extra fields: the vendor version (1: AE-1, the CRC-32 is kept; 2: AE-2, it is 0 and the
// authentication code alone checks the data), the vendor id "AE", the key strength (1, 2, 3 for
// AES-128, -192, -256) and the method the data is compressed with. The entry's data is a salt of
// half the key's length, a 2-byte password verifier, the encrypted data and a 10-byte
// authentication code (the first bytes of an HMAC-SHA1 over the encrypted data). The keys and the
// verifier come from the password and the salt through PBKDF2-HMAC-SHA1 of kKeyIterations rounds.
inline constexpr uint16_t kMethodAes = 99;
namespace aes_extra {
inline constexpr uint16_t kTag = 0x9901;
inline constexpr size_t kDataSize = 7;
inline constexpr size_t kSize = extra_block::kHeaderSize + kDataSize;
inline constexpr uint16_t kVendorId = 0x4541;  // "AE", little-endian
inline constexpr uint16_t kVersionAe1 = 1;
inline constexpr uint16_t kVersionAe2 = 2;
inline constexpr uint8_t kStrength128 = 1;
inline constexpr uint8_t kStrength256 = 3;
inline constexpr size_t kVerifierSize = 2;
inline constexpr size_t kAuthenticationCodeSize = 10;
inline constexpr uint32_t kKeyIterations = 1000;
// Version needed to extract an AES entry: 5.1.
inline constexpr uint16_t kVersionNeeded = 51;
// The key length in bytes of a strength (1..3): 16, 24, 32; the salt is half of it.
constexpr size_t KeySize(uint8_t strength) {
  return 8 + 8 * size_t{strength};
}
constexpr size_t SaltSize(uint8_t strength) {
  return KeySize(strength) / 2;
}
// What an AES entry's data holds beside the encrypted data: salt, verifier, code.
constexpr size_t Overhead(uint8_t strength) {
  return SaltSize(strength) + kVerifierSize + kAuthenticationCodeSize;
}
}  // namespace aes_extra

}  // namespace quorvex::zip
