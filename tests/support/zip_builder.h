// Builds small ZIP archives in memory for tests, field by field, so that a test can say exactly
// which field is wrong. Independent of the production record tables on purpose: each field is
// written by hand, so a fault in the tables does not hide itself.
#pragma once

#include <cstdint>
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
};

// Where each record landed, so a test can patch one field of one record.
struct TestArchive {
  Bytes bytes;
  std::vector<size_t> local;    // offset of each local header
  std::vector<size_t> central;  // offset of each central header
  size_t end = 0;               // offset of the end record
};

// Local headers with data, central directory, end record. `prefix` bytes of filler go in front
// (the stored offsets do not count them); `comment` is the archive comment.
TestArchive BuildArchive(const std::vector<TestEntry>& entries, size_t prefix = 0,
                         const std::string& comment = "");

// A "UT" extra block: flags, then the given times (seconds since 1970) in order.
Bytes ExtendedTimestampBlock(uint8_t flags, const std::vector<int32_t>& times);

// Offsets of fields within the records, for patching.
namespace field {
inline constexpr size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18,
                        kLocalUncompressed = 22, kLocalNameLength = 26, kLocalExtraLength = 28;
inline constexpr size_t kCentralFlags = 8, kCentralMethod = 10, kCentralCrc = 16,
                        kCentralCompressed = 20, kCentralUncompressed = 24, kCentralNameLength = 28,
                        kCentralLocalOffset = 42;
inline constexpr size_t kEndDisk = 4, kEndDirectoryDisk = 6, kEndEntriesOnDisk = 8,
                        kEndTotalEntries = 10, kEndDirectorySize = 12, kEndDirectoryOffset = 16;
}  // namespace field

}  // namespace quorvex::test
