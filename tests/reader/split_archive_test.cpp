// Split archives: a `zip -s` set (name.z01, ..., name.zip) opened by its last part and a 7z volume
// set (name.zip.001, ...) opened by any volume read as one archive, their disk numbers honoured;
// a missing part is named; the handle layer's reader, which looks for no parts, refuses a set
// as before. The fixtures are Info-ZIP's and 7z's (tests/fixtures/make_fixtures.sh); larger sets
// are made at test time where the tools are installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "reader/archive_reader.h"
#include "tests/reader/reader_fixture.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

const fs::path kFixtures = QUORVEX_FIXTURES_DIR;

// Copies the named fixtures into `dir`.
void CopyFixtures(const ScratchDir& dir, std::initializer_list<const char*> names) {
  for (const char* name : names)
    fs::copy_file(kFixtures / name, dir / name);
}

struct Opened {
  std::unique_ptr<ArchiveReader> reader = CreateReader();
  ResultCode result = RESULT_OK;
};

Opened OpenSet(const fs::path& path, const fs::path& out, bool splitSets = true) {
  Opened opened;
  opened.reader->readsSplitSets = splitSets;
  opened.result = OpenArchive(*opened.reader, path, out);
  return opened;
}

// Extracts every entry below `out`; each one's CRC-32 is checked on the way.
void ExtractAll(ArchiveReader& reader) {
  for (uint64_t i = 0; i < EntryCount(reader); ++i) {
    EntryDetails details;
    ASSERT_EQ(DescribeEntry(reader, i, details), RESULT_OK) << i;
    EXPECT_EQ(ExtractEntry(reader, i, platform::PathFromUtf8(details.name)), RESULT_OK)
        << details.name << ": " << reader.failure.detail;
  }
}

struct SetCase {
  const char* what;
  std::vector<const char*> files;
  const char* open;  // the part named
};

void PrintTo(const SetCase& c, std::ostream* out) {
  *out << c.what;
}

class SplitFixtures : public ::testing::TestWithParam<SetCase> {};

TEST_P(SplitFixtures, ReadAsOneArchive) {
  const SetCase& c = GetParam();
  ScratchDir dir;
  for (const char* file : c.files)
    CopyFixtures(dir, {file});
  Opened opened = OpenSet(dir / c.open, dir / "out");
  ASSERT_EQ(opened.result, RESULT_OK) << opened.reader->failure.detail;
  ASSERT_EQ(EntryCount(*opened.reader), 2u);
  ExtractAll(*opened.reader);
  EXPECT_EQ(fs::file_size(dir / "out/noise.bin"), 70000u);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SplitFixtures,
    ::testing::Values(SetCase{"zip -s, by its last part", {"split.z01", "split.zip"}, "split.zip"},
                      SetCase{"7z volumes, by the first",
                              {"volumes.zip.001", "volumes.zip.002"},
                              "volumes.zip.001"},
                      SetCase{"7z volumes, by the last",
                              {"volumes.zip.001", "volumes.zip.002"},
                              "volumes.zip.002"}));

struct MissingCase {
  const char* what;
  std::vector<const char*> files;
  const char* open;
  const char* missing;
};

void PrintTo(const MissingCase& c, std::ostream* out) {
  *out << c.what;
}

class MissingParts : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingParts, AreNamed) {
  const MissingCase& c = GetParam();
  ScratchDir dir;
  for (const char* file : c.files)
    CopyFixtures(dir, {file});
  Opened opened = OpenSet(dir / c.open, dir / "out");
  EXPECT_EQ(opened.result, RESULT_NO_FILE);
  ASSERT_TRUE(opened.reader->missingPart);
  EXPECT_EQ(opened.reader->missingPart->filename(), c.missing);
  EXPECT_NE(opened.reader->failure.detail.find(c.missing), std::string::npos)
      << opened.reader->failure.detail;
}

INSTANTIATE_TEST_SUITE_P(Sets, MissingParts,
                         ::testing::Values(MissingCase{"zip -s without its first disk",
                                                       {"split.zip"},
                                                       "split.zip",
                                                       "split.z01"},
                                           MissingCase{"7z volumes without the first",
                                                       {"volumes.zip.002"},
                                                       "volumes.zip.002",
                                                       "volumes.zip.001"}));

// Four volumes, the second gone: the later ones show it was there.
TEST(SplitArchives, AGapInTheVolumesIsNamed) {
  ScratchDir dir;
  for (const char* name : {"v.zip.001", "v.zip.003", "v.zip.004"})
    WriteFileBytes(dir / name, Bytes(10, 0));
  Opened opened = OpenSet(dir / "v.zip.001", dir / "out");
  EXPECT_EQ(opened.result, RESULT_NO_FILE);
  ASSERT_TRUE(opened.reader->missingPart);
  EXPECT_EQ(opened.reader->missingPart->filename(), "v.zip.002");
}

// The handle layer's rule: an end record on another disk than 0 is no archive.
TEST(SplitArchives, WithoutLookingForPartsASetIsRefused) {
  ScratchDir dir;
  CopyFixtures(dir, {"split.z01", "split.zip"});
  Opened opened = OpenSet(dir / "split.zip", dir / "out", false);
  EXPECT_EQ(opened.result, RESULT_NO_FILE);
  EXPECT_FALSE(opened.reader->missingPart);
}

// Sets of several parts with entries that cross them, as the peers make them here, Zip64 end
// records included.
TEST(SplitArchives, PeersSetsOfManyPartsComeOutWhole) {
  if (!HaveProgram("zip") || !HaveProgram("7z")) GTEST_SKIP() << "needs zip and 7z";
  ScratchDir dir;
  fs::create_directories(dir / "src/sub");
  const Bytes text = CompressibleBytes(600000, 3);
  const Bytes noise = RandomBytes(200000, 4);
  WriteFileBytes(dir / "src/text.txt", text);
  WriteFileBytes(dir / "src/sub/noise.bin", noise);
  ASSERT_EQ(RunShell("zip -q -r -s 64k zs.zip src", dir.path()).exitStatus, 0);
  ASSERT_EQ(RunShell("7z a -tzip -v64k sz.zip src", dir.path()).exitStatus, 0);
  // With Zip64 end records (forced), whose locator counts the disks too.
  ASSERT_EQ(RunShell("zip -q -fz -r -s 64k z64.zip src", dir.path()).exitStatus, 0);
  ASSERT_TRUE(fs::exists(dir / "zs.z03"));
  ASSERT_TRUE(fs::exists(dir / "sz.zip.003"));
  for (const char* named : {"zs.zip", "sz.zip.001", "z64.zip"}) {
    const fs::path out = dir / (std::string("out-") + named);
    Opened opened = OpenSet(dir / named, out);
    ASSERT_EQ(opened.result, RESULT_OK) << named << ": " << opened.reader->failure.detail;
    ExtractAll(*opened.reader);
    EXPECT_TRUE(ReadFileBytes(out / "src/text.txt") == text) << named;
    EXPECT_TRUE(ReadFileBytes(out / "src/sub/noise.bin") == noise) << named;
  }
  fs::remove(dir / "zs.z02");
  Opened gap = OpenSet(dir / "zs.zip", dir / "gap");
  ASSERT_TRUE(gap.reader->missingPart);
  EXPECT_EQ(gap.reader->missingPart->filename(), "zs.z02");
}

}  // namespace
}  // namespace quorvex
