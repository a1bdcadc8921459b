// Encrypted entries between the core writer and the core reader: AES (AE-1 and AE-2, each key
// size) and the traditional cipher, stored, deflated and rewritten stored, with the right
// password, a wrong one, tampered data, and AES headers that lie.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/reader/reader_fixture.h"
#include "writer/archive_writer.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;
namespace aes_extra = zip::aes_extra;

const std::string kPassword = "correct horse";

// The span borrows the string's bytes and leaves out the terminating NUL, so the string has to
// outlive every use of the span. kPassword qualifies because it lives as long as the program.
std::span<const uint8_t> PasswordBytes(const std::string& password) {
  return {reinterpret_cast<const uint8_t*>(password.data()), password.size()};
}

// One way to seal an entry, with what the reader must then report. `version` serves both sides: it
// goes to the writer and is compared with the described aesVersion, so the 0 of the traditional
// row is an expectation too.
struct Scheme {
  const char* what;
  bool aes;
  uint8_t strength;
  uint16_t version;
  EncryptionScheme expected;
};

// Named apart from the table because HostileAes copies it and changes only the version.
constexpr Scheme kAes256{"AES-256, AE-2", true, aes_extra::kStrength256, aes_extra::kVersionAe2,
                         EncryptionScheme::kAes256};
// The rows cover each key size and both AE versions, but not every pairing of the two.
constexpr Scheme kSchemes[] = {
    kAes256,
    {"AES-192, AE-1", true, 2, aes_extra::kVersionAe1, EncryptionScheme::kAes192},
    {"AES-128, AE-2", true, aes_extra::kStrength128, aes_extra::kVersionAe2,
     EncryptionScheme::kAes128},
    {"traditional", false, 0, 0, EncryptionScheme::kTraditional},
};

// An archive of one entry `content`, written by the core writer with `scheme` at `level`.
Bytes WriteEncrypted(const Scheme& scheme, const Bytes& content, int level,
                     bool storeWhenLarger = false) {
  ScratchDir dir(false);
  ArchiveWriter writer;
  // These checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value,
  // which a function returning Bytes cannot do.
  EXPECT_EQ(CreateOutput(writer, dir / "made.zip"), RESULT_OK);
  EntryOptions options;
  options.level = level;
  options.storeWhenLarger = storeWhenLarger;
  options.encryption =
      EntryEncryption{scheme.aes, scheme.strength, scheme.version, PasswordBytes(kPassword)};
  EXPECT_EQ(AddMemoryEntry(writer, "secret.bin", content, options), RESULT_OK);
  // Closing has to come before the file is read back, since the archive is complete only then.
  EXPECT_EQ(CloseWriter(writer), RESULT_OK);
  return ReadFileBytes(dir / "made.zip");
}

struct ContentCase {
  const char* what;
  Bytes content;
  int level;
  bool storeWhenLarger;
  // The compression method under the encryption. For AES entries the header itself says 99, yet
  // the description must still give this inner method.
  uint32_t expectedMethod;
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<Scheme, ContentCase>> {};

// The right password gives the content back and the entry says how it was sealed; a wrong one
// fails before any file is made (a wrong traditional header passes its check byte once in 256
// times, and then the data fails).
TEST_P(RoundTrip, RightPasswordOpensWrongOneCreatesNothing) {
  const auto& [scheme, c] = GetParam();
  const Bytes archive = WriteEncrypted(scheme, c.content, c.level, c.storeWhenLarger);
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.openResult, RESULT_OK);
  EntryDetails details;
  ASSERT_EQ(DescribeEntry(*opened.reader, 0, details), RESULT_OK);
  EXPECT_EQ(details.encryption, scheme.expected);
  EXPECT_EQ(details.method, c.expectedMethod);
  EXPECT_EQ(details.aesVersion, scheme.version);
  // AE-2 tells nothing of the content through its CRC-32.
  const bool crcStored = !scheme.aes || scheme.version == aes_extra::kVersionAe1;
  // Zero is expected in two cases: when the scheme hides the CRC-32, and when the content is
  // empty, whose CRC-32 is 0 even if stored. For AE-1 with 5000 random bytes both sides are false,
  // so the field must be nonzero.
  EXPECT_EQ(details.crc == 0, !crcStored || c.content.empty());

  // Both attempts use the same reader, wrong password first, so the test also shows that a failed
  // extraction leaves the reader usable.
  opened.reader->password = platform::SecretBytes(std::string_view("wrong password"));
  const ResultCode wrong = ExtractEntry(*opened.reader, 0, u"secret.bin");
  EXPECT_TRUE(wrong == RESULT_WRONG_PASSWORD || wrong == RESULT_CODEC_FAILED) << wrong;
  // This holds for either failure: even when the traditional check byte matches by chance and the
  // data fails later, no file may remain.
  EXPECT_FALSE(fs::exists(opened.Out("secret.bin")));
  if (scheme.aes) {
    EXPECT_EQ(wrong, RESULT_WRONG_PASSWORD);  // a verifier matches once in 65,536 times
  }

  opened.reader->password = platform::SecretBytes(std::string_view(kPassword));
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"secret.bin"), RESULT_OK)
      << opened.reader->failure.detail;
  EXPECT_EQ(ReadFileBytes(opened.Out("secret.bin")), c.content);
}

// Four schemes times four contents give 16 tests. The 3000 random bytes grow under deflate, so
// with storeWhenLarger they must end up stored; the empty content has that option off and must
// stay deflated, although even an empty deflate stream takes some bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Combine(
        ::testing::ValuesIn(kSchemes),
        ::testing::Values(ContentCase{"stored", RandomBytes(5000, 1), 0, false, zip::kMethodStored},
                          ContentCase{"deflated over several chunks", CompressibleBytes(700000, 2),
                                      6, false, zip::kMethodDeflated},
                          ContentCase{"incompressible, rewritten stored", RandomBytes(3000, 3), 8,
                                      true, zip::kMethodStored},
                          ContentCase{"empty", {}, 8, false, zip::kMethodDeflated})),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in a test name, so "AES-256, AE-2
      // stored" becomes "AES_256__AE_2_stored".
      std::string name =
          std::string(std::get<0>(info.param).what) + " " + std::get<1>(info.param).what;
      // The cast matters because isalnum is undefined for negative values, which a signed char may
      // hold.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Archives that 7-Zip made (tests/fixtures): keys, counter stream and code as another tool made
// them, read through this platform's crypto (libcrypto, or CNG on Windows).
TEST(PeerFixtures, SevenZipArchivesOpenWithTheirPasswordOnly) {
  // The text and the pattern must reproduce the fixtures' a.txt and b.bin byte for byte; changing
  // either loop means making the archives again.
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += "line " + std::to_string(i) + "\n";
  Bytes pattern(1000);
  // The value wraps at 256: the bytes run 3, 10, 17, and index 37 gives 262, stored as 6.
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::pair<const char*, EncryptionScheme> archives[] = {
      {"7z-aes256.zip", EncryptionScheme::kAes256},
      {"7z-zipcrypto.zip", EncryptionScheme::kTraditional}};
  for (const auto& [archive, scheme] : archives) {
    OpenedArchive opened(ReadFileBytes(fs::path(QUORVEX_FIXTURES_DIR) / archive));
    ASSERT_EQ(opened.openResult, RESULT_OK) << archive;
    EntryDetails details;
    ASSERT_EQ(DescribeEntry(*opened.reader, 0, details), RESULT_OK) << archive;
    EXPECT_EQ(details.encryption, scheme) << archive;
    // No password has been set yet. For the traditional archive a check byte could match by
    // chance, but the fixture's bytes are fixed, so the outcome is the same in every run.
    EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"a.txt"), RESULT_WRONG_PASSWORD) << archive;
    opened.reader->password = platform::SecretBytes(std::string_view("fixture password"));
    ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"a.txt"), RESULT_OK) << archive;
    ASSERT_EQ(ExtractEntry(*opened.reader, 1, u"b.bin"), RESULT_OK) << archive;
    EXPECT_EQ(ReadFileBytes(opened.Out("a.txt")), Bytes(text.begin(), text.end())) << archive;
    EXPECT_EQ(ReadFileBytes(opened.Out("b.bin")), pattern) << archive;
  }
}

// Where the parts of the one entry of a writer-made archive lie.
struct Layout {
  size_t localExtra = 0;    // the local extra field
  // With AES-256 this is 16 bytes of salt, 2 of verifier, the encrypted data and 10 of
  // authentication code, which ends right before the central header.
  size_t dataStart = 0;     // the salt
  size_t central = 0;       // the central header
  size_t centralExtra = 0;  // the central extra field
  size_t localAes = 0;      // the AES block in each extra field
  size_t centralAes = 0;
};

// Walks the blocks of an extra field, each a 2-byte tag, a 2-byte data size and the data. The
// result is the offset of the tag, so the block's data starts 4 bytes further on.
size_t FindTag(const Bytes& bytes, size_t from, size_t length, uint16_t tag) {
  for (size_t at = from; at + 4 <= from + length; at += 4 + Le16(bytes, at + 2)) {
    if (Le16(bytes, at) == tag) return at;
  }
  // The failure is recorded without leaving the function, which still owes its caller a value.
  ADD_FAILURE() << "no block " << tag;
  return from;
}

Layout Locate(const Bytes& archive) {
  Layout layout;
  // The fixed part of a local header is 30 bytes, with the name length at 26 and the extra length
  // at 28. The 10 characters of "secret.bin" put the extra field at 40. This counts from 0 because
  // the only entry starts the file.
  layout.localExtra = 30 + Le16(archive, 26);
  layout.dataStart = layout.localExtra + Le16(archive, 28);
  // The end record is 22 bytes only when the archive has no comment. Its field at 16 is the offset
  // of the central directory, which here is also that of the single central header.
  const size_t endRecord = archive.size() - 22;
  layout.central = Le32(archive, endRecord + 16);
  layout.centralExtra = layout.central + 46 + Le16(archive, layout.central + 28);
  layout.localAes = FindTag(archive, layout.localExtra, Le16(archive, 28), aes_extra::kTag);
  layout.centralAes =
      FindTag(archive, layout.centralExtra, Le16(archive, layout.central + 30), aes_extra::kTag);
  return layout;
}

// Overwrites two bytes in place, low byte first. The archive keeps its length, so the offsets in a
// Layout stay valid after a patch.
void Put16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// The same 16-bit value in the local header at `local` and the central header at `central`.
void PutBoth16(Bytes& archive, const Layout& at, size_t local, size_t central, uint16_t value) {
  // `local` can be used as it is because the local header lies at offset 0, while `central` counts
  // from the central header.
  Put16(archive, local, value);
  Put16(archive, at.central + central, value);
}

struct HostileCase {
  const char* what;
  uint16_t version;
  std::function<void(Bytes&, const Layout&)> patch;
  ResultCode expected;
  // Several cases share a result code, so this text is what shows that the intended check refused
  // the entry.
  const char* reason;  // a part of the failure's words
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of HostileCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.what;
}

class HostileAes : public ::testing::TestWithParam<HostileCase> {};

// Each lie fails the entry with its own reason, and a file the user had at the target stays.
TEST_P(HostileAes, FailsTheEntryAndKeepsTheTarget) {
  const HostileCase& c = GetParam();
  Scheme scheme = kAes256;
  scheme.version = c.version;
  // Level 0 stores the content, so the encrypted data is exactly 3000 bytes and the compressed
  // size is 16 + 2 + 3000 + 10 = 3028. The patches count on these numbers.
  Bytes archive = WriteEncrypted(scheme, RandomBytes(3000, 7), 0);
  // Locate runs on the intact archive, before the patch can spoil the lengths and tags it follows.
  c.patch(archive, Locate(archive));
  OpenedArchive opened(archive);
  // The archive must still open: each lie concerns the entry and may surface only when that entry
  // is extracted.
  ASSERT_EQ(opened.openResult, RESULT_OK);
  opened.reader->password = platform::SecretBytes(std::string_view(kPassword));
  fs::create_directories(opened.Out());
  const std::string usersText = "what the user had";
  WriteFileText(opened.Out("secret.bin"), usersText);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"secret.bin"), c.expected);
  EXPECT_NE(opened.reader->failure.detail.find(c.reason), std::string::npos)
      << opened.reader->failure.detail;
  EXPECT_EQ(ReadFileBytes(opened.Out("secret.bin")), Bytes(usersText.begin(), usersText.end()));
}

constexpr uint16_t kAe1 = aes_extra::kVersionAe1, kAe2 = aes_extra::kVersionAe2;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAes,
    ::testing::Values(
        HostileCase{"a byte of the encrypted data changed", kAe2,
                    [](Bytes& a, const Layout& at) { a[at.dataStart + 16 + 2 + 100] ^= 1; },
                    RESULT_CODEC_FAILED, "authentication code does not match"},
        HostileCase{"a byte of the authentication code changed", kAe2,
                    [](Bytes& a, const Layout& at) { a[at.central - 1] ^= 0x80; },
                    RESULT_CODEC_FAILED, "authentication code does not match"},
        HostileCase{"the verifier changed", kAe2,
                    [](Bytes& a, const Layout& at) { a[at.dataStart + 16] ^= 0xFF; },
                    RESULT_WRONG_PASSWORD, "wrong password"},
        HostileCase{"AE-1 with a wrong CRC-32", kAe1,
                    [](Bytes& a, const Layout& at) {
                      // Both headers get the same wrong CRC-32, so they still agree and the
                      // mismatch shows only once the data is read. It takes AE-1, since AE-2
                      // stores no CRC-32 to compare.
                      Put32(a, 14, Le32(a, 14) ^ 1);
                      Put32(a, at.central + 16, Le32(a, at.central + 16) ^ 1);
                    },
                    RESULT_CODEC_FAILED, "CRC-32 mismatch"},
        HostileCase{"compressed size too small for salt, verifier and code", kAe2,
                    [](Bytes& a, const Layout& at) {
                      // Salt, verifier and code alone need 16 + 2 + 10 = 28 bytes, so 20 cannot
                      // hold them.
                      Put32(a, 18, 20);
                      Put32(a, at.central + 20, 20);
                    },
                    RESULT_BAD_LOCAL_HEADER, "no room for the AES salt"},
        HostileCase{"compressed size cuts the code short", kAe2,
                    [](Bytes& a, const Layout& at) {
                      // 3028 becomes 3023, which leaves 2995 bytes for the data while the
                      // uncompressed size still says 3000.
                      Put32(a, 18, Le32(a, 18) - 5);
                      Put32(a, at.central + 20, Le32(a, at.central + 20) - 5);
                    },
                    RESULT_CODEC_FAILED, "ends before its stated size"},
        HostileCase{"method 99 without the AES field", kAe2,
                    [](Bytes& a, const Layout& at) { Put16(a, at.centralAes, 0x9902); },
                    RESULT_BAD_LOCAL_HEADER, "without its AES extra field"},
        HostileCase{"an AES field on a stored entry", kAe2,
                    [](Bytes& a, const Layout& at) { PutBoth16(a, at, 8, 10, 0); },
                    RESULT_BAD_LOCAL_HEADER, "an AES extra field on an entry of method 0"},
        HostileCase{"key strength 4", kAe2,
                    [](Bytes& a, const Layout& at) { a[at.centralAes + 8] = 4; },
                    RESULT_BAD_LOCAL_HEADER, "unknown key strength"},
        HostileCase{"a vendor version 3", kAe2,
                    [](Bytes& a, const Layout& at) { Put16(a, at.centralAes + 4, 3); },
                    RESULT_BAD_LOCAL_HEADER, "unknown vendor or version"},
        HostileCase{"AES inside AES", kAe2,
                    [](Bytes& a, const Layout& at) { Put16(a, at.centralAes + 9, 99); },
                    RESULT_BAD_LOCAL_HEADER, "names AES as the method inside"},
        HostileCase{"an unsupported method inside", kAe2,
                    [](Bytes& a, const Layout& at) { Put16(a, at.centralAes + 9, 98); },
                    RESULT_BAD_LOCAL_HEADER, "unsupported compression method 98 (PPMd)"},
        HostileCase{"the encryption flag cleared", kAe2,
                    [](Bytes& a, const Layout& at) { PutBoth16(a, at, 6, 8, 0); },
                    RESULT_BAD_LOCAL_HEADER, "without the encryption flag"},
        HostileCase{"the AES field cut short", kAe2,
                    [](Bytes& a, const Layout& at) { Put16(a, at.centralAes + 2, 6); },
                    RESULT_BAD_LOCAL_HEADER, "cut short"}));

}  // namespace
}  // namespace quorvex
