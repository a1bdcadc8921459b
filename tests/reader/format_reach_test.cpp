// Archives as other tools write them: names in code page 437 or flagged UTF-8, the Unicode Path
// block, directories marked only by their name, Unix permissions, and the methods read through the
// system's libraries (bzip2, LZMA, xz, Zstandard) next to the ones refused by name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "reader/entry_info.h"
#include "reader/entry_stream.h"
#include "reader/methods.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/raw_deflate.h"
#include "zipformat/crc32.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

// --- Names ---------------------------------------------------------------------------------------

TEST(CodePage437, MatchesPythonsCodecForEveryHighByte) {
  if (!HaveProgram("python3")) GTEST_SKIP() << "'python3' is not installed (Debian python3)";
  const ProcessResult run = RunShell(
      "python3 -c \"import sys; sys.stdout.write(bytes(range(128,256)).decode('cp437'))\"", ".");
  ASSERT_EQ(run.exitStatus, 0);
  std::string high;
  for (int b = 128; b < 256; ++b)
    high += static_cast<char>(b);
  EXPECT_EQ(Utf8FromCodePage437(high), run.out);
}

struct NameCase {
  const char* what;
  std::string stored;
  uint16_t flags;
  std::string expected;  // UTF-8
  bool lossy;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.what;
}

class NameDecoding : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameDecoding, FollowsBit11AndTheBytes) {
  const NameCase& c = GetParam();
  const Bytes stored(c.stored.begin(), c.stored.end());
  const DecodedName decoded = DecodeEntryName(stored, (c.flags & 0x0800) != 0, {});
  EXPECT_EQ(decoded.text, c.expected) << c.what;
  EXPECT_EQ(decoded.lossy, c.lossy) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameDecoding,
    ::testing::Values(
        NameCase{"ASCII", "plain.txt", 0, "plain.txt", false},
        NameCase{"valid UTF-8 without bit 11", "M\xC3\xBCller", 0, "M\xC3\xBCller", false},
        NameCase{"valid UTF-8 with bit 11", "\xE2\x82\xAC", 0x0800, "\xE2\x82\xAC", false},
        NameCase{"code page 437 without bit 11", "M\x81ller", 0, "M\xC3\xBCller", false},
        NameCase{"code page 437 box drawing", "\xC9\xCD\xBB", 0,
                 "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", false},
        NameCase{"invalid UTF-8 with bit 11", "a\xFF", 0x0800, "a\xEF\xBF\xBD", true},
        NameCase{"a surrogate in UTF-8 is not valid UTF-8", "\xED\xA0\x80", 0,
                 "\xCF\x86\xC3\xA1\xC3\x87", false},
        NameCase{"an overlong form is not valid UTF-8", "\xC0\xAF", 0, "\xE2\x94\x94\xC2\xBB",
                 false}));

// Two names that differ only outside ASCII stay two files (no silent replacement).
TEST(EntryNames, CodePage437NamesStayDistinct) {
  OpenedArchive opened(BuildArchive({Stored("M\x81ller.txt", "u"), Stored("M\x94ller.txt", "o")}));
  for (int32_t i = 0; i < 2; ++i) {
    EntryInfo info;
    ASSERT_EQ(GetEntryInfo(*opened.reader, i, info), RESULT_OK);
    ASSERT_EQ(ExtractEntry(*opened.reader, i, info.name), RESULT_OK);
  }
  EXPECT_EQ(ReadFileBytes(opened.Out("M\xC3\xBCller.txt")), Bytes{'u'});
  EXPECT_EQ(ReadFileBytes(opened.Out("M\xC3\xB6ller.txt")), Bytes{'o'});
}

// Under bit 11 two different invalid names can decode to the same text: the later one fails
// rather than replace the earlier.
TEST(EntryNames, AClashAfterReplacementFailsTheLaterEntry) {
  TestEntry first = Stored("a\xFF", "first");
  TestEntry second = Stored("a\xFE", "second");
  first.flags = second.flags = 0x0800;
  OpenedArchive opened(BuildArchive({first, second}));
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, info.name), RESULT_OK);
  ASSERT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"a\ufffd");
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, info.name), RESULT_NO_FILE);
  EXPECT_EQ(ReadFileBytes(opened.Out("a\xEF\xBF\xBD")), (Bytes{'f', 'i', 'r', 's', 't'}));
}

Bytes UnicodePathBlock(const std::string& stored, const std::string& utf8, uint8_t version = 1) {
  Bytes block;
  Put16(block, 0x7075);                                        // tag "up"
  Put16(block, static_cast<uint32_t>(5 + utf8.size()));        // data size
  block.push_back(version);                                    // version
  Put32(block, Crc32Of(Bytes(stored.begin(), stored.end())));  // CRC-32 of the stored name
  block.insert(block.end(), utf8.begin(), utf8.end());         // the name in UTF-8
  return block;
}

TEST(EntryNames, TheUnicodePathBlockGivesTheNameWhenItsCrcMatches) {
  TestEntry named = Stored("caf\x82.txt", "x");  // "café" in code page 850/437 style
  named.centralExtra = UnicodePathBlock(named.name, "caf\xC3\xA9-unicode.txt");
  TestEntry stale = Stored("old.txt", "y");
  stale.centralExtra = UnicodePathBlock("renamed.txt", "ignored.txt");
  TestEntry future = Stored("v2.txt", "z");
  future.centralExtra = UnicodePathBlock(future.name, "ignored.txt", 2);
  OpenedArchive opened(BuildArchive({named, stale, future}));
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"caf\u00e9-unicode.txt");
  ASSERT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"old.txt");
  ASSERT_EQ(GetEntryInfo(*opened.reader, 2, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"v2.txt");
}

// A name ending in '/' is a directory whatever the attributes say (JAR files mark them only so).
TEST(Directories, ANameEndingInASlashIsADirectory) {
  TestEntry directory = Stored("META-INF/", "");
  directory.externalAttributes = 0;
  OpenedArchive opened(BuildArchive({directory, Stored("META-INF/MANIFEST.MF", "m")}));
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_NE(info.attributes & platform::kAttributeDirectory, 0u);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, info.name), RESULT_OK);
  EXPECT_TRUE(fs::is_directory(opened.Out("META-INF")));
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"META-INF/MANIFEST.MF"), RESULT_OK);
}

// --- Unix permissions ----------------------------------------------------------------------------

struct PermissionCase {
  const char* what;
  uint16_t versionMadeBy;
  uint32_t external;
  mode_t expected;  // before the umask
};

void PrintTo(const PermissionCase& c, std::ostream* out) {
  *out << c.what;
}

class Permissions : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permissions, AppliedAfterTheDataMaskedByTheUmask) {
#if defined(_WIN32)
  GTEST_SKIP() << "not on Windows: files there carry no permission bits";
#else
  const PermissionCase& c = GetParam();
  const mode_t mask = ::umask(0);  // read, then put back as it was
  ::umask(mask);
  TestEntry entry = Stored("f", "#!/bin/sh\n");
  entry.versionMadeBy = c.versionMadeBy;
  entry.externalAttributes = c.external;
  OpenedArchive opened(BuildArchive({entry}));
  const ResultCode result = ExtractEntry(*opened.reader, 0, u"f");
  struct stat info {};
  const int statResult = ::stat(opened.Out("f").c_str(), &info);
  ASSERT_EQ(result, RESULT_OK);
  ASSERT_EQ(statResult, 0);
  EXPECT_EQ(info.st_mode & 07777, c.expected & ~mask) << c.what;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Permissions,
    ::testing::Values(
        PermissionCase{"host 3: an executable script", 0x031E, 0x81ED0000, 0755},
        PermissionCase{"host 3: group and others may write, the umask takes it", 0x031E, 0x81FF0000,
                       0777},
        PermissionCase{"host 3: setuid, setgid and sticky are dropped", 0x031E, 0x8FED0000, 0755},
        PermissionCase{"host 3: owner read only", 0x031E, 0x81000000, 0400},
        PermissionCase{"host 3 without permission bits: read-only, as its attributes say", 0x031E,
                       0, 0444},
        PermissionCase{"host 0: the default", 0x0014, 0x20, 0666},
        PermissionCase{"host 0, read-only: no write bit", 0x0014, 0x21, 0444}));

// --- Methods -------------------------------------------------------------------------------------

// Compresses `content` with a command-line tool (reading standard input, writing standard
// output); empty when the tool is missing or fails.
Bytes CompressWith(const std::string& command, const Bytes& content) {
  ScratchDir dir(false);
  WriteFileBytes(dir / "in", content);
  if (RunShell(command + " < in > out", dir.path()).exitStatus != 0) return {};
  return ReadFileBytes(dir / "out");
}

// The ZIP form of an LZMA entry: version 9.20, 5 properties bytes (lc 3, lp 0, pb 2 and an 8 MiB
// dictionary, what the raw encoder below uses), then the raw stream with its end marker.
Bytes ZipLzma(const Bytes& content) {
  const Bytes raw = CompressWith("xz --format=raw --lzma1=preset=6 -c", content);
  if (raw.empty()) return {};
  Bytes out{9, 20, 5, 0, 0x5D};
  Put32(out, 8u << 20);
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

struct MethodCase {
  const char* what;
  uint16_t method;
  std::function<Bytes(const Bytes&)> compress;
};

void PrintTo(const MethodCase& c, std::ostream* out) {
  *out << c.what;
}

class Methods : public ::testing::TestWithParam<MethodCase> {};

Bytes MethodContent() {
  Bytes content = RandomBytes(70000, 21);
  for (int i = 0; i < 200000; ++i)
    content.push_back(static_cast<uint8_t>("abcabd"[i % 6]));
  return content;
}

// Read with the same checks as deflate: the content, its CRC-32 and its size.
TEST_P(Methods, ExtractedAndChecked) {
  const MethodCase& c = GetParam();
  const Bytes content = MethodContent();
  const Bytes compressed = c.compress(content);
  if (compressed.empty())
    GTEST_SKIP() << "the compressing tool is missing (Debian xz-utils, bzip2, zstd)";
  TestEntry entry = Stored("m.bin", "");
  entry.content = content;
  entry.method = c.method;
  entry.compressed = compressed;
  if (c.method == 14) entry.flags = 0x0002;  // the stream ends with an end marker
  TestEntry damaged = entry;
  damaged.name = "damaged.bin";
  damaged.compressed->at(damaged.compressed->size() / 2) ^= 0x55;
  TestEntry wrongCrc = entry;
  wrongCrc.name = "crc.bin";
  OpenedArchive opened(BuildArchive({entry, damaged, wrongCrc}));
  TestArchive layout = BuildArchive({entry, damaged, wrongCrc});
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"m.bin"), RESULT_OK) << opened.reader->failure.detail;
  EXPECT_EQ(ReadFileBytes(opened.Out("m.bin")), content);
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"damaged.bin"), RESULT_CODEC_FAILED);
  EXPECT_FALSE(fs::exists(opened.Out("damaged.bin")));

  // The same data under a wrong CRC-32 is caught after the last byte.
  layout.bytes[layout.central[2] + field::kCentralCrc] ^= 1;
  layout.bytes[layout.local[2] + field::kLocalCrc] ^= 1;
  OpenedArchive patched(layout);
  EXPECT_EQ(ExtractEntry(*patched.reader, 2, u"crc.bin"), RESULT_CODEC_FAILED);
  EXPECT_FALSE(fs::exists(patched.Out("crc.bin")));
}

const std::vector<MethodCase> kMethodCases{
    {"bzip2 (12)", 12, [](const Bytes& b) { return CompressWith("bzip2 -c", b); }},
    {"LZMA (14)", 14, ZipLzma},
    {"Zstandard (93)", 93, [](const Bytes& b) { return CompressWith("zstd -q -c", b); }},
    {"xz (95)", 95, [](const Bytes& b) { return CompressWith("xz -c", b); }}};

INSTANTIATE_TEST_SUITE_P(Cases, Methods, ::testing::ValuesIn(kMethodCases));

// A decoder is kept and started again for the next entry of its method, so what one entry leaves
// in it must not reach the next: entries of every method in turn, each method's good entry also
// right after one of its own that failed midway, and stored entries between them, all come out
// whole. Three methods in turn also make the stream drop decoders and make them anew.
TEST(MethodsInTurn, EachEntryComesOutWhole) {
  const Bytes content = MethodContent();
  std::vector<TestEntry> entries;
  std::vector<bool> good;
  const auto add = [&](TestEntry entry, bool isGood) {
    entry.name = "e" + std::to_string(entries.size()) + ".bin";
    if (entry.method == 14) entry.flags = 0x0002;  // the stream ends with an end marker
    entries.push_back(std::move(entry));
    good.push_back(isGood);
  };
  std::vector<MethodCase> cases = kMethodCases;
  cases.push_back({"deflate (8)", 8, [](const Bytes& b) { return *ZlibRawDeflate(b, 6); }});
  std::vector<TestEntry> perMethod;
  for (const MethodCase& c : cases) {
    TestEntry entry;
    entry.content = content;
    entry.method = c.method;
    entry.compressed = c.compress(content);
    if (entry.compressed->empty())
      GTEST_SKIP() << "the compressing tool is missing (Debian xz-utils, bzip2, zstd)";
    perMethod.push_back(std::move(entry));
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const TestEntry& entry : perMethod) {
      TestEntry damaged = entry;
      damaged.compressed->at(damaged.compressed->size() / 2) ^= 0x55;
      add(entry, true);
      add(damaged, false);
      add(entry, true);
      add(Stored("", "between"), true);
    }
  }
  OpenedArchive opened(BuildArchive(entries));
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::u16string name = U16(entries[i].name);
    const std::string what =
        entries[i].name + " (method " + std::to_string(entries[i].method) + ")";
    if (good[i]) {
      ASSERT_EQ(ExtractEntry(*opened.reader, static_cast<int32_t>(i), name.c_str()), RESULT_OK)
          << what << ": " << opened.reader->failure.detail;
      EXPECT_EQ(ReadFileBytes(opened.Out(entries[i].name)), entries[i].content) << what;
    } else {
      EXPECT_EQ(ExtractEntry(*opened.reader, static_cast<int32_t>(i), name.c_str()),
                RESULT_CODEC_FAILED)
          << what;
    }
  }
}

// Entries of every method whose compressed data is empty although they state a size: the decoder
// is asked to go on with no input at all (no buffer was ever filled), and the entry fails as data
// that ends before its stated size, leaving no file. A method this build has no decoder for is
// refused by name before any data is looked at.
TEST(Methods, AnEntryWithNoDataFailsCleanly) {
  std::vector<TestEntry> entries;
  for (const MethodCase& c : kMethodCases) {
    TestEntry entry = Stored("m" + std::to_string(c.method), "stated");
    entry.method = c.method;
    entry.compressed = Bytes{};
    entries.push_back(entry);
  }
  OpenedArchive opened(BuildArchive(entries));
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::u16string name = U16(entries[i].name);
    EXPECT_EQ(ExtractEntry(*opened.reader, static_cast<int32_t>(i), name.c_str()),
              IsSupportedMethod(entries[i].method) ? RESULT_CODEC_FAILED : RESULT_BAD_LOCAL_HEADER)
        << entries[i].name;
    EXPECT_FALSE(fs::exists(opened.Out(entries[i].name))) << entries[i].name;
  }
}

struct RefusalCase {
  uint16_t method;
  uint16_t flags;
  const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << "method " << c.method;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Methods and features this reader does not decode fail without creating a file, and the reason
// names them.
TEST_P(Refusals, NamedAndNothingCreated) {
  const RefusalCase& c = GetParam();
  TestEntry entry = Stored("x.bin", "opaque");
  entry.method = c.method;
  entry.flags = c.flags;
  OpenedArchive opened(BuildArchive({entry}));
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"x.bin"), RESULT_BAD_LOCAL_HEADER);
  EXPECT_EQ(opened.reader->failure.detail, c.reason);
  EXPECT_FALSE(fs::exists(opened.Out("x.bin")));
}

// A listing describes such an entry (MethodCheck::kAny), strong encryption and an AES entry
// without its AES field excepted (neither says what its data is); the header it read and checked
// on the way never lets a later description or read skip the method check.
TEST_P(Refusals, DescribedForAListingAndStillNeverRead) {
  const RefusalCase& c = GetParam();
  TestEntry entry = Stored("x.bin", "opaque");
  entry.method = c.method;
  entry.flags = c.flags;
  OpenedArchive opened(BuildArchive({entry}));
  EntryDetails details;
  const ResultCode listed = DescribeEntry(*opened.reader, 0, details, MethodCheck::kAny);
  if ((c.flags & zip::kFlagStrongEncryption) || c.method == zip::kMethodAes) {
    EXPECT_EQ(listed, RESULT_BAD_LOCAL_HEADER);
    return;
  }
  ASSERT_EQ(listed, RESULT_OK) << opened.reader->failure.detail;
  EXPECT_EQ(details.method, c.method);
  EXPECT_EQ(details.storedName, "x.bin");
  EXPECT_EQ(DescribeEntry(*opened.reader, 0, details), RESULT_BAD_LOCAL_HEADER);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"x.bin"), RESULT_BAD_LOCAL_HEADER);
  EXPECT_EQ(opened.reader->failure.detail, c.reason);
  EXPECT_FALSE(fs::exists(opened.Out("x.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(RefusalCase{10, 0, "unsupported compression method 10 (PKWARE DCL Implode)"},
                      RefusalCase{98, 0, "unsupported compression method 98 (PPMd)"},
                      RefusalCase{99, 1, "method 99 (AES) without its AES extra field"},
                      RefusalCase{6, 0, "unsupported compression method 6 (Implode)"},
                      RefusalCase{77, 0, "unsupported compression method 77"},
                      RefusalCase{8, 0x41, "strong encryption is not supported"}));

}  // namespace
}  // namespace quorvex
