// Builds small ZIP archives in memory for tests, field by field, so that a test can say exactly
// which field is wrong. Independent of the production record tables on purpose: each field is
// written by hand, so a fault in the tables does not hide itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvex::test {

void Put16(Bytes& out, uint32_t value);
void Put32(Bytes& out, uint32_t value);
void Patch16(Bytes& bytes, size_t offset, uint32_t value);
void Patch32(Bytes& bytes, size_t offset, uint32_t value);

// Raw deflate (no header or trailer) at zlib's default level.
Bytes RawDeflate(const Bytes& data);
uint32_t Crc32Of(const Bytes& data);

// The traditional cipher's key schedule, written here from its definition so that the reader's
// decryption is checked against an independent encryptor.
struct TestCipher {
  explicit TestCipher(const std::string& password);
  uint8_t Encrypt(uint8_t plain);  // one byte; mixes the plain byte into the keys
  uint32_t key0 = 0x12345678, key1 = 0x23456789, key2 = 0x34567890;

 private:
  void Update(uint8_t plain);
};

// One entry as the builder writes it. By default the headers agree and describe `content`.
struct TestEntry {
  std::string name;
  Bytes content;
  uint16_t method = 0;  // 0 stored, 8 deflated (compressed by RawDeflate)
  uint16_t flags = 0;   // bit 0 is set by `encrypt`
  uint16_t versionMadeBy = 0x0B17;
  uint32_t externalAttributes = 0x20;  // archive bit
  uint32_t dosDateTime = 0x58AE6DEF;   // 2024-05-14 13:47:30 (date high, time low)
  Bytes localExtra;
  Bytes centralExtra;
  std::string comment;
  // Traditional encryption with this password (empty password: what the reader can decrypt).
  bool encrypt = false;
  std::string password;
  // Local header with bit 3 set and zeros for CRC-32 and sizes, as streaming writers leave it.
  bool zerosInLocalHeader = false;
  // Compressed bytes to store as they are (made by another tool), instead of compressing
  // `content` by `method`.
  std::optional<Bytes> compressed;
  // Which values the headers carry in a Zip64 extra block (0x0001) instead of their classic field,
  // which then holds all ones (kZip64* bits). The local header knows only the two sizes.
  uint8_t zip64Central = 0;
  uint8_t zip64Local = 0;
  // A data descriptor (with its signature) after the data, with 4-byte or 8-byte sizes.
  bool descriptor = false;
  bool descriptor64 = false;
};

inline constexpr uint8_t kZip64Size = 1, kZip64Compressed = 2, kZip64Offset = 4, kZip64Disk = 8;

// Where each record landed, so a test can patch one field of one record.
struct TestArchive {
  Bytes bytes;
  std::vector<size_t> local;    // offset of each local header
  std::vector<size_t> central;  // offset of each central header
  size_t end = 0;               // offset of the end record
  size_t zip64End = 0;          // offset of the Zip64 end record (0 when none)
  size_t locator = 0;           // offset of the Zip64 locator (0 when none)
};

// Local headers with data, central directory, end record. `prefix` bytes of filler go in front
// (the stored offsets do not count them); `comment` is the archive comment.
// With `zip64End`, a Zip64 end record and locator come before the end record, whose count, size
// and offset are then all ones.
TestArchive BuildArchive(const std::vector<TestEntry>& entries, size_t prefix = 0,
                         const std::string& comment = "", bool zip64End = false);

// A "UT" extra block: flags, then the given times (seconds since 1970) in order.
Bytes ExtendedTimestampBlock(uint8_t flags, const std::vector<int32_t>& times);

// Offsets of fields within the records, for patching.
namespace field {
inline constexpr size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18,
                        kLocalUncompressed = 22, kLocalNameLength = 26, kLocalExtraLength = 28;
inline constexpr size_t kCentralFlags = 8, kCentralMethod = 10, kCentralCrc = 16,
                        kCentralCompressed = 20, kCentralUncompressed = 24, kCentralNameLength = 28,
                        kCentralLocalOffset = 42;
inline constexpr size_t kZip64EndEntriesOnDisk = 24, kZip64EndTotalEntries = 32,
                        kZip64EndDirectorySize = 40, kZip64EndDirectoryOffset = 48,
                        kLocatorEndRecordOffset = 8;
inline constexpr size_t kEndDisk = 4, kEndDirectoryDisk = 6, kEndEntriesOnDisk = 8,
                        kEndTotalEntries = 10, kEndDirectorySize = 12, kEndDirectoryOffset = 16;
}  // namespace field

}  // namespace quorvex::test
