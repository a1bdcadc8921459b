// Describing an entry: the name clean-up that keeps extraction inside its folder, attributes by
// host system, and times from the DOS fields and the "UT" block.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reader/entry_info.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/os_support.h"
#include "zipformat/time_conversion.h"

namespace quorvex {
namespace {

using namespace test;

struct NameCase {
  const char* stored;  // UTF-8
  const char* clean;
};

class NameCleanUp : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCleanUp, StripsEveryWayOut) {
  EXPECT_EQ(CleanEntryName(GetParam().stored), std::string_view(GetParam().clean));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameCleanUp,
    ::testing::Values(NameCase{"x/y.txt", "x/y.txt"},               // nothing to strip
                      NameCase{"/abs/file.txt", "abs/file.txt"},    // leading separator
                      NameCase{"C:/dir/file.txt", "dir/file.txt"},  // drive prefix, then separator
                      NameCase{"C:\\x", "x"},                       //
                      NameCase{"C:x", "x"},                         // drive-relative
                      NameCase{"../x", "x"},                        // leading parent step
                      NameCase{"..\\x", "x"},                       //
                      NameCase{"../../evil.txt", "evil.txt"},       // repeated
                      NameCase{"a/../../b.txt", "b.txt"},           // inner "/../", then leading
                      NameCase{"a/b/../../../x", "x"},              // first inner step wins
                      NameCase{"a/../b\\..\\c", "c"},               // "\..\" is tried first
                      NameCase{"C:\\x\\..\\D:/y", "y"},  // stripped again after each skip
                      NameCase{"../d/", "d/"},           // a directory entry
                      NameCase{"//server/share/x", "server/share/x"},  // UNC-like
                      NameCase{"\\\\?\\C:\\x", "?\\C:\\x"},  // no drive at the start any more
                      NameCase{"\xC3\xA9:x", "x"},           // a drive letter outside ASCII
                      NameCase{"\xF0\x9F\x98\x80:x",
                               "\xF0\x9F\x98\x80:x"},  // not in the BMP: no drive
                      NameCase{"..", ".."},            // left so; refused on extraction
                      NameCase{"a/..", "a/.."},        //
                      NameCase{"...", "..."},          // an ordinary name
                      NameCase{"a/.../b", "a/.../b"},  //
                      NameCase{"", ""}));

struct ParentCase {
  const char* path;
  bool hasParentStep;
};

class ParentSteps : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentSteps, FindsADotDotComponentAnywhere) {
  EXPECT_EQ(HasParentStep(GetParam().path), GetParam().hasParentStep) << "path";
}

INSTANTIATE_TEST_SUITE_P(Cases, ParentSteps,
                         ::testing::Values(ParentCase{"..", true}, ParentCase{"a/..", true},
                                           ParentCase{"a\\..\\b", true}, ParentCase{"../", true},
                                           ParentCase{"a/b", false}, ParentCase{"...", false},
                                           ParentCase{"a..b", false}, ParentCase{".x/..y", false},
                                           ParentCase{"", false}));

struct AttributeCase {
  uint16_t versionMadeBy;
  uint32_t external;
  uint32_t attributes;
  const char* what;
};

class AttributeMapping : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeMapping, FollowsTheHost) {
  EXPECT_EQ(AttributesFromExternal(GetParam().versionMadeBy, GetParam().external),
            GetParam().attributes)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeMapping,
    ::testing::Values(
        AttributeCase{0x0014, 0x27, 0x27, "host 0: read-only, hidden, system, archive"},
        AttributeCase{0x0014, 0x10, 0x10, "host 0: directory"},
        AttributeCase{0x0014, 0xFFFF00C8, 0x00, "host 0: only the five bits of the low byte"},
        AttributeCase{0x0B17, 0x81800021, 0x21, "host 11: low byte, mode word ignored"},
        AttributeCase{0x0314, 0x81A40000, 0x20, "host 3: regular file, owner may write"},
        AttributeCase{0x0314, 0x81240000, 0x21, "host 3: regular file, owner may not write"},
        AttributeCase{0x0314, 0x41ED0010, 0x30, "host 3: directory by its type"},
        AttributeCase{0x0314, 0xA1FF0000, 0x20, "host 3: a symbolic link is a plain file"},
        AttributeCase{0x0314, 0xC1800000, 0x20, "host 3: a socket is a file"},
        AttributeCase{0x0314, 0x61A40000, 0x20, "host 3: a block device is a file"},
        AttributeCase{0x0314, 0x40000000, 0x31, "host 3: the directory type alone"},
        AttributeCase{0x0314, 0x00000027, 0x21, "host 3: low byte ignored"}));

constexpr platform::FileTime kDosTime = 1;  // a marker: the value the DOS fields gave

EntryTimes TimesFrom(const Bytes& extra) {
  EntryTimes times{kDosTime, kDosTime, kDosTime};
  ApplyExtendedTimestamp(extra, times);
  return times;
}

TEST(ExtendedTimestamp, Flags7SetsAllThreeTimes) {
  const EntryTimes info = TimesFrom(ExtendedTimestampBlock(7, {1000, 2000, -3000}));
  EXPECT_EQ(info.modificationTime, FileTimeFromUnixTime(1000));
  EXPECT_EQ(info.accessTime, FileTimeFromUnixTime(2000));
  EXPECT_EQ(info.creationTime, FileTimeFromUnixTime(-3000));  // signed: before 1970
}

TEST(ExtendedTimestamp, Flags1SetsOnlyTheModificationTime) {
  const EntryTimes info = TimesFrom(ExtendedTimestampBlock(1, {1000}));
  EXPECT_EQ(info.modificationTime, FileTimeFromUnixTime(1000));
  EXPECT_EQ(info.accessTime, kDosTime);
  EXPECT_EQ(info.creationTime, kDosTime);
}

TEST(ExtendedTimestamp, FoundBehindAnotherBlock) {
  Bytes extra;
  Put16(extra, 0x7875);                 // another tag
  Put16(extra, 300);                    // its data size
  extra.insert(extra.end(), 300, 'U');  // data that looks like tags must be skipped whole
  const Bytes ut = ExtendedTimestampBlock(3, {1000, 2000});
  extra.insert(extra.end(), ut.begin(), ut.end());
  const EntryTimes info = TimesFrom(extra);
  EXPECT_EQ(info.modificationTime, FileTimeFromUnixTime(1000));
  EXPECT_EQ(info.accessTime, FileTimeFromUnixTime(2000));
  EXPECT_EQ(info.creationTime, kDosTime);
}

// Flags that announce more than the field holds read nothing beyond it (the bytes after the field
// belong to something else); the missing times keep the DOS value. The central form (flags 7, one
// time) is the usual case.
TEST(ExtendedTimestamp, TimesAnnouncedButNotHeldKeepTheDosValue) {
  const EntryTimes central = TimesFrom(ExtendedTimestampBlock(7, {1000}));
  EXPECT_EQ(central.modificationTime, FileTimeFromUnixTime(1000));
  EXPECT_EQ(central.accessTime, kDosTime);
  EXPECT_EQ(central.creationTime, kDosTime);
  Bytes cut = ExtendedTimestampBlock(7, {1000, 2000});
  cut.pop_back();  // the access time is one byte short
  const EntryTimes partial = TimesFrom(cut);
  EXPECT_EQ(partial.modificationTime, FileTimeFromUnixTime(1000));
  EXPECT_EQ(partial.accessTime, kDosTime);
}

TEST(ExtendedTimestamp, OnlyTheFirstBlockCountsAndTheLastFourBytesAreNotABlock) {
  Bytes two = ExtendedTimestampBlock(1, {1000});
  const Bytes second = ExtendedTimestampBlock(1, {5000});
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(TimesFrom(two).modificationTime, FileTimeFromUnixTime(1000));

  Bytes headerOnly;
  Put16(headerOnly, 0x0001);
  Put16(headerOnly, 0);
  headerOnly.insert(headerOnly.end(), {'U', 'T', 5, 0});  // tag and size with no data behind
  EXPECT_EQ(TimesFrom(headerOnly).modificationTime, kDosTime);
  EXPECT_EQ(TimesFrom({}).modificationTime, kDosTime);
}

// An extra block: tag, data size, data.
Bytes Block(uint16_t tag, const Bytes& data) {
  Bytes block;
  Put16(block, tag);
  Put16(block, static_cast<uint16_t>(data.size()));
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

Bytes LittleEndian(uint64_t value, int width) {
  Bytes bytes;
  for (int i = 0; i < width; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The NTFS block: reserved bytes, then attributes; attribute 1 holds mtime, atime, ctime.
TEST(NtfsTimes, ReadFromAttributeOneBehindOthers) {
  const Bytes times = Joined({LittleEndian(111, 8), LittleEndian(222, 8), LittleEndian(333, 8)});
  const Bytes ntfs =
      Block(0x000A, Joined({Bytes(4, 0), Block(0x0002, Bytes(3, 9)), Block(0x0001, times)}));
  const Bytes extra = Joined({ExtendedTimestampBlock(1, {1000}), ntfs});
  const std::optional<EntryTimes> read = NtfsTimes(extra);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->modificationTime, 111u);
  EXPECT_EQ(read->accessTime, 222u);
  EXPECT_EQ(read->creationTime, 333u);
  // Nothing is taken from an attribute too short for three times, or one past the block's end.
  EXPECT_FALSE(NtfsTimes(Block(0x000A, Joined({Bytes(4, 0), Block(0x0001, Bytes(16, 1))}))));
  Bytes cut = ntfs;
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(NtfsTimes(cut));
  EXPECT_FALSE(NtfsTimes(ExtendedTimestampBlock(1, {1000})));
}

struct OwnerCase {
  const char* what;
  Bytes extra;
  std::optional<std::pair<uint32_t, uint32_t>> owner;
};

class UnixOwners : public testing::TestWithParam<OwnerCase> {};

TEST_P(UnixOwners, ReadFromTheFirstBlockThatHoldsThem) {
  const OwnerCase& c = GetParam();
  const std::optional<UnixOwner> owner = UnixOwnerFromExtra(c.extra);
  ASSERT_EQ(owner.has_value(), c.owner.has_value());
  if (owner) {
    EXPECT_EQ(owner->user, c.owner->first);
    EXPECT_EQ(owner->group, c.owner->second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, UnixOwners,
    testing::Values(
        OwnerCase{
            "Ux4ByteIds",
            Block(0x7875, Joined({{1, 4}, LittleEndian(70000, 4), {4}, LittleEndian(80000, 4)})),
            std::pair{70000u, 80000u}},
        OwnerCase{"Ux2ByteIds",
                  Block(0x7875, Joined({{1, 2}, LittleEndian(1000, 2), {2}, LittleEndian(50, 2)})),
                  std::pair{1000u, 50u}},
        OwnerCase{
            "UxWiderThan32Bits",
            Block(0x7875,
                  Joined({{1, 8}, LittleEndian(uint64_t{1} << 40, 8), {4}, LittleEndian(5, 4)})),
            std::nullopt},
        OwnerCase{"UxOtherVersion", Block(0x7875, {2, 1, 5, 1, 6}), std::nullopt},
        OwnerCase{"UxCut", Block(0x7875, {1, 4, 5, 0}), std::nullopt},
        OwnerCase{"OldUnixIds", Block(0x7855, Joined({LittleEndian(501, 2), LittleEndian(20, 2)})),
                  std::pair{501u, 20u}},
        OwnerCase{"PkwareUnix",
                  Block(0x000D, Joined({Bytes(8, 0), LittleEndian(7, 2), LittleEndian(8, 2)})),
                  std::pair{7u, 8u}},
        OwnerCase{"OldUnixCentralFormHasNone", Block(0x7855, {}), std::nullopt}),
    [](const testing::TestParamInfo<OwnerCase>& info) { return info.param.what; });

class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_SKIP_ON_WINDOWS("the zone is the system's setting there, TZ cannot choose it");
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    test::SetEnvironment("TZ", "XST-3");  // three hours east of UTC, no daylight saving
  }
  void TearDown() override { test::SetEnvironment("TZ", saved_); }
  std::optional<std::string> saved_;
};

// DOS fields are local time: shifted to UTC by the zone; the "UT" block's times win.
TEST_F(FixedZone, DescriptionTakesDosTimeAsLocalAndUtFromTheLocalExtra) {
  TestEntry plain = Stored("plain.txt", "p");
  TestEntry stamped = Stored("stamped.txt", "s");
  stamped.localExtra = ExtendedTimestampBlock(3, {1700000000, 1700000100});
  stamped.centralExtra = ExtendedTimestampBlock(3, {1});  // never read
  OpenedArchive opened(BuildArchive({plain, stamped}));
  const platform::FileTime dos = FileTimeFromDosDateTime(
      static_cast<uint16_t>(plain.dosDateTime >> 16), static_cast<uint16_t>(plain.dosDateTime));
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(info.modificationTime, dos - 3 * 3600 * platform::kTicksPerSecond);
  EXPECT_EQ(info.accessTime, info.modificationTime);
  EXPECT_EQ(info.creationTime, info.modificationTime);
  EXPECT_EQ(info.attributes, 0x20u);
  EXPECT_EQ(info.uncompressedSize, 1u);
  ASSERT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"stamped.txt");
  EXPECT_EQ(info.modificationTime, FileTimeFromUnixTime(1700000000));
  EXPECT_EQ(info.accessTime, FileTimeFromUnixTime(1700000100));
  EXPECT_EQ(info.creationTime, dos - 3 * 3600 * platform::kTicksPerSecond);

  ASSERT_EQ(ExtractEntry(*opened.reader, 1, info.name), RESULT_OK);
  const auto written = std::filesystem::last_write_time(opened.Out("stamped.txt"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count(),
            1700000000);
}

// Names that are valid UTF-8 are UTF-8 whatever bit 11 says; without bit 11, bytes that are not
// UTF-8 are code page 437, never a separator or a dot.
TEST(EntryNames, DecodedAsUtf8AndCleaned) {
  TestEntry utf8 = Stored("d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt", "x");  // déjà/€.txt
  TestEntry overlong = Stored("..\xC0\xAFx", "x");  // an overlong '/' is not a separator
  TestEntry nul = Stored(std::string("safe\0../../x", 12), "x");  // a C string ends at NUL
  TestEntry traversal = Stored("../../../etc/passwd", "x");
  OpenedArchive opened(BuildArchive({utf8, overlong, nul, traversal}));
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"d\u00e9j\u00e0/\u20ac.txt");
  ASSERT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"..\u2514\u00bbx");
  ASSERT_EQ(GetEntryInfo(*opened.reader, 2, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"safe");
  ASSERT_EQ(GetEntryInfo(*opened.reader, 3, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"etc/passwd");
}

}  // namespace
}  // namespace quorvex
