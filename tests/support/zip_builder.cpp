#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "tests/support/raw_deflate.h"

namespace quorvex::test {

void Put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void Patch16(Bytes& bytes, size_t offset, uint32_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void Patch32(Bytes& bytes, size_t offset, uint32_t value) {
  Patch16(bytes, offset, value & 0xFFFF);
  Patch16(bytes, offset + 2, value >> 16);
}

Bytes RawDeflate(const Bytes& data) {
  std::optional<Bytes> out = ZlibRawDeflate(data, Z_DEFAULT_COMPRESSION);
  if (!out) throw std::runtime_error("zlib's raw deflate failed");
  return std::move(*out);
}

uint32_t Crc32Of(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

namespace {

uint32_t CrcStep(uint32_t value, uint8_t byte) {
  // One bit at a time: independent of any table.
  value ^= byte;
  for (int bit = 0; bit < 8; ++bit)
    value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
  return value;
}

}  // namespace

TestCipher::TestCipher(const std::string& password) {
  for (const char c : password)
    Update(static_cast<uint8_t>(c));
}

void TestCipher::Update(uint8_t plain) {
  key0 = CrcStep(key0, plain);
  key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
  key2 = CrcStep(key2, static_cast<uint8_t>(key1 >> 24));
}

uint8_t TestCipher::Encrypt(uint8_t plain) {
  const uint32_t t = (key2 & 0xFFFF) | 2;
  const auto cipher = static_cast<uint8_t>(plain ^ ((t * (t ^ 1)) >> 8));
  Update(plain);
  return cipher;
}

namespace {

void Put64(Bytes& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}

// A Zip64 extra block with the values whose bit is in `which`, in the format's order.
Bytes Zip64Block(uint8_t which, uint64_t size, uint64_t compressed, uint64_t offset) {
  Bytes values;
  if (which & kZip64Size) Put64(values, size);              // uncompressed size
  if (which & kZip64Compressed) Put64(values, compressed);  // compressed size
  if (which & kZip64Offset) Put64(values, offset);          // local header offset
  if (which & kZip64Disk) Put32(values, 0);                 // disk number start
  Bytes block;
  if (which == 0) return block;
  Put16(block, 0x0001);                                // tag
  Put16(block, static_cast<uint32_t>(values.size()));  // data size
  block.insert(block.end(), values.begin(), values.end());
  return block;
}

uint32_t Classic(uint8_t which, uint8_t bit, uint64_t value) {
  return (which & bit) ? 0xFFFFFFFF : static_cast<uint32_t>(value);
}

}  // namespace

TestArchive BuildArchive(const std::vector<TestEntry>& entries, size_t prefix,
                         const std::string& comment, bool zip64End) {
  TestArchive archive;
  Bytes& out = archive.bytes;
  out.assign(prefix, 0xA5);
  struct Written {
    uint16_t flags;
    uint32_t crc, compressedSize, uncompressedSize, localOffset;
  };
  std::vector<Written> written;
  for (const TestEntry& e : entries) {
    Bytes data = e.compressed ? *e.compressed : e.method == 8 ? RawDeflate(e.content) : e.content;
    const uint32_t crc = Crc32Of(e.content);
    uint16_t flags = e.flags;
    if (e.encrypt) {
      flags |= 0x0001;
      TestCipher cipher(e.password);
      Bytes sealed;
      for (int i = 0; i < 11; ++i)  // header filler: any bytes do
        sealed.push_back(cipher.Encrypt(static_cast<uint8_t>(0x3C + 7 * i)));
      const auto check =
          static_cast<uint8_t>((flags & 0x0008) ? (e.dosDateTime >> 8) : (crc >> 24));
      sealed.push_back(cipher.Encrypt(check));
      for (const uint8_t b : data)
        sealed.push_back(cipher.Encrypt(b));
      data = std::move(sealed);
    }
    const auto compressedSize = static_cast<uint32_t>(data.size());
    const auto uncompressedSize = static_cast<uint32_t>(e.content.size());
    const auto localOffset = static_cast<uint32_t>(out.size() - prefix);
    archive.local.push_back(out.size());
    const bool zeros = e.zerosInLocalHeader;
    const uint8_t z = e.zip64Local;
    Bytes localExtra = Zip64Block(z, uncompressedSize, compressedSize, 0);
    localExtra.insert(localExtra.end(), e.localExtra.begin(), e.localExtra.end());
    Put32(out, 0x04034B50);                                      // signature "PK\3\4"
    Put16(out, 20);                                              // version needed to extract
    Put16(out, zeros || e.descriptor ? flags | 0x0008 : flags);  // general-purpose flags
    Put16(out, e.method);                                        // compression method
    Put32(out, e.dosDateTime);                                   // DOS time, then DOS date
    Put32(out, zeros ? 0 : crc);                                 // CRC-32
    Put32(out, zeros ? 0 : Classic(z, kZip64Compressed, compressedSize));  // compressed size
    Put32(out, zeros ? 0 : Classic(z, kZip64Size, uncompressedSize));      // uncompressed size
    Put16(out, static_cast<uint32_t>(e.name.size()));                      // file name length
    Put16(out, static_cast<uint32_t>(localExtra.size()));                  // extra field length
    out.insert(out.end(), e.name.begin(), e.name.end());                   // file name
    out.insert(out.end(), localExtra.begin(), localExtra.end());           // extra field
    out.insert(out.end(), data.begin(), data.end());                       // entry data
    if (e.descriptor) {
      Put32(out, 0x08074B50);  // data descriptor signature
      Put32(out, crc);         // CRC-32
      if (e.descriptor64) {
        Put64(out, compressedSize);    // compressed size, 8 bytes
        Put64(out, uncompressedSize);  // uncompressed size, 8 bytes
      } else {
        Put32(out, compressedSize);    // compressed size
        Put32(out, uncompressedSize);  // uncompressed size
      }
    }
    if (e.descriptor) flags |= 0x0008;
    written.push_back({flags, crc, compressedSize, uncompressedSize, localOffset});
  }
  const auto directoryOffset = static_cast<uint32_t>(out.size() - prefix);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    const Written& w = written[i];
    const uint8_t z = e.zip64Central;
    Bytes centralExtra = Zip64Block(z, w.uncompressedSize, w.compressedSize, w.localOffset);
    centralExtra.insert(centralExtra.end(), e.centralExtra.begin(), e.centralExtra.end());
    archive.central.push_back(out.size());
    Put32(out, 0x02014B50);                                           // signature "PK\1\2"
    Put16(out, e.versionMadeBy);                                      // version made by (host high)
    Put16(out, 20);                                                   // version needed to extract
    Put16(out, w.flags);                                              // general-purpose flags
    Put16(out, e.method);                                             // compression method
    Put32(out, e.dosDateTime);                                        // DOS time, then DOS date
    Put32(out, w.crc);                                                // CRC-32
    Put32(out, Classic(z, kZip64Compressed, w.compressedSize));       // compressed size
    Put32(out, Classic(z, kZip64Size, w.uncompressedSize));           // uncompressed size
    Put16(out, static_cast<uint32_t>(e.name.size()));                 // file name length
    Put16(out, static_cast<uint32_t>(centralExtra.size()));           // extra field length
    Put16(out, static_cast<uint32_t>(e.comment.size()));              // file comment length
    Put16(out, (z & kZip64Disk) ? 0xFFFF : 0);                        // disk number start
    Put16(out, 0);                                                    // internal attributes
    Put32(out, e.externalAttributes);                                 // external attributes
    Put32(out, Classic(z, kZip64Offset, w.localOffset));              // local header offset
    out.insert(out.end(), e.name.begin(), e.name.end());              // file name
    out.insert(out.end(), centralExtra.begin(), centralExtra.end());  // extra field
    out.insert(out.end(), e.comment.begin(), e.comment.end());        // file comment
  }
  const auto directorySize = static_cast<uint32_t>(out.size() - prefix - directoryOffset);
  if (zip64End) {
    archive.zip64End = out.size();
    const uint64_t recordOffset = out.size() - prefix;
    Put32(out, 0x06064B50);       // signature "PK\6\6"
    Put64(out, 44);               // size of the rest of the record
    Put16(out, 0x032D);           // version made by
    Put16(out, 45);               // version needed to extract
    Put32(out, 0);                // number of this disk
    Put32(out, 0);                // disk where the directory starts
    Put64(out, entries.size());   // entries on this disk
    Put64(out, entries.size());   // entries in total
    Put64(out, directorySize);    // size of the central directory
    Put64(out, directoryOffset);  // offset of the central directory
    archive.locator = out.size();
    Put32(out, 0x07064B50);    // signature "PK\6\7"
    Put32(out, 0);             // disk of the Zip64 end record
    Put64(out, recordOffset);  // offset of the Zip64 end record
    Put32(out, 1);             // total number of disks
  }
  archive.end = out.size();
  const uint32_t count16 = zip64End ? 0xFFFF : static_cast<uint32_t>(entries.size() & 0xFFFF);
  Put32(out, 0x06054B50);                                 // signature "PK\5\6"
  Put16(out, 0);                                          // number of this disk
  Put16(out, 0);                                          // disk where the directory starts
  Put16(out, count16);                                    // entries on this disk
  Put16(out, count16);                                    // entries in total
  Put32(out, zip64End ? 0xFFFFFFFF : directorySize);      // size of the central directory
  Put32(out, zip64End ? 0xFFFFFFFF : directoryOffset);    // offset of the central directory
  Put16(out, static_cast<uint32_t>(comment.size()));      // archive comment length
  out.insert(out.end(), comment.begin(), comment.end());  // archive comment
  return archive;
}

Bytes ExtendedTimestampBlock(uint8_t flags, const std::vector<int32_t>& times) {
  Bytes block;
  block.push_back('U');  // tag "UT"
  block.push_back('T');
  Put16(block, static_cast<uint32_t>(1 + 4 * times.size()));  // data size
  block.push_back(flags);                                     // which times follow
  for (const int32_t t : times)
    Put32(block, static_cast<uint32_t>(t));  // seconds since 1970
  return block;
}

}  // namespace quorvex::test
