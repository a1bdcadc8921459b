// What ExtractAll makes of links, folders and times in archives built field by field: no entry is
// written through a link the extraction made, a link's verdict does not depend on the order of the
// entries, a link replaces a file but never a directory, the NTFS block's times win, and a large
// entry reports progress within itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvex/reader.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;
using test::TestEntry;

constexpr uint16_t kMadeOnUnix = 0x0314;

TestEntry Link(std::string name, std::string target) {
  TestEntry entry;
  entry.name = std::move(name);
  entry.content = Bytes(target.begin(), target.end());
  entry.versionMadeBy = kMadeOnUnix;
  entry.externalAttributes = 0120777u << 16;
  return entry;
}

TestEntry File(std::string name, std::string text) {
  TestEntry entry;
  entry.name = std::move(name);
  entry.content = Bytes(text.begin(), text.end());
  entry.versionMadeBy = kMadeOnUnix;
  entry.externalAttributes = 0100644u << 16;
  return entry;
}

TestEntry Folder(std::string name) {
  TestEntry entry;
  entry.name = std::move(name);
  entry.versionMadeBy = kMadeOnUnix;
  entry.externalAttributes = (040755u << 16) | 0x10;
  return entry;
}

bool IsLink(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// Extracts `entries` below scratch/out with default options; returns what ExtractAll said.
Status ExtractAll(const ScratchDir& scratch, const std::vector<TestEntry>& entries,
                  Options options = {}) {
  test::WriteFileBytes(scratch.path() / "a.zip", test::BuildArchive(entries).bytes);
  options.baseDirectory = scratch.path();
  Reader reader;
  if (Status opened = reader.Open("a.zip", options); !opened) return opened;
  return reader.ExtractAll("out");
}

TEST(ExtractedLinks, NoLaterEntryIsWrittenThroughALinkExtractionMade) {
  ScratchDir scratch;
  const Status status =
      ExtractAll(scratch, {Folder("sub/"), Link("a", "sub"), File("a/x", "through the link")});
  EXPECT_FALSE(status);
  EXPECT_NE(status.message().find("a directory on the way is a symbolic link"), std::string::npos)
      << status.message();
  EXPECT_TRUE(IsLink(scratch.path() / "out/a"));
  EXPECT_FALSE(fs::exists(scratch.path() / "out/sub/x"));
}

// "l2" reads as inside until "l1", made after it, turns out to be the folder above.
TEST(ExtractedLinks, AVerdictDoesNotDependOnTheOrderOfTheEntries) {
  ScratchDir scratch;
  const Status status = ExtractAll(scratch, {Link("d/l2", "l1/../.."), Link("d/l1", "..")});
  EXPECT_FALSE(status);
  EXPECT_NE(status.message().find("\"d/l2\""), std::string::npos) << status.message();
  EXPECT_FALSE(IsLink(scratch.path() / "out/d/l2"));
  EXPECT_TRUE(IsLink(scratch.path() / "out/d/l1"));
}

// The command writes "d/a\x01" as "d/a_": judged by one name and made under another, "d/b" could
// lead through it out of the folder. Such a link is not made.
TEST(ExtractedLinks, ALinkNamedWithAControlCharacterIsNotMade) {
  ScratchDir scratch;
  const Status status = ExtractAll(scratch, {Link("d/a\x01", ".."), Link("d/b", "a_/..")});
  EXPECT_NE(status.message().find("control character"), std::string::npos) << status.message();
  EXPECT_FALSE(IsLink(scratch.path() / "out/d/a\x01"));
  EXPECT_TRUE(IsLink(scratch.path() / "out/d/b"));
}

TEST(ExtractedLinks, ALinkReplacesAFileButNotADirectory) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "out/folder");
  test::WriteFileText(scratch.path() / "out/file", "mine");
  const Status status = ExtractAll(scratch, {Link("file", "x"), Link("folder", "x")});
  EXPECT_NE(status.message().find("a directory is in the way"), std::string::npos)
      << status.message();
  EXPECT_TRUE(IsLink(scratch.path() / "out/file"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(scratch.path() / "out/folder")));
  // Without links, the entry is a file holding its target, as the handle layer writes it.
  Options plain;
  plain.symbolicLinks = false;
  EXPECT_TRUE(ExtractAll(scratch, {Link("asText", "x")}, plain));
  EXPECT_EQ(test::ReadFileBytes(scratch.path() / "out/asText"), Bytes{'x'});
}

// The NTFS block with the three times given (modification, access, creation).
Bytes NtfsBlock(uint64_t modified, uint64_t accessed, uint64_t created) {
  Bytes ntfs;
  test::Put16(ntfs, 0x000A);
  test::Put16(ntfs, 32);
  test::Put32(ntfs, 0);
  test::Put16(ntfs, 0x0001);
  test::Put16(ntfs, 24);
  for (const uint64_t time : {modified, accessed, created}) {
    test::Put32(ntfs, static_cast<uint32_t>(time));
    test::Put32(ntfs, static_cast<uint32_t>(time >> 32));
  }
  return ntfs;
}

// A time of 0 is one the writer did not record: the extended timestamp's stands. One past what a
// clock holds is held at its end, never wrapped.
TEST(ExtractedTimes, NtfsTimesOfZeroOrBeyondTheClockStayInRange) {
  TestEntry entry = File("f", "x");
  entry.localExtra = NtfsBlock(UINT64_MAX, 0, 0);
  const Bytes ut = test::ExtendedTimestampBlock(3, {1000, 2000});
  entry.localExtra.insert(entry.localExtra.end(), ut.begin(), ut.end());
  ScratchDir scratch;
  test::WriteFileBytes(scratch.path() / "a.zip", test::BuildArchive({entry}).bytes);
  Reader reader;
  ASSERT_TRUE(reader.Open(scratch.path() / "a.zip"));
  Entry described;
  ASSERT_TRUE(reader.GetEntry(0, described));
  EXPECT_EQ(described.accessed, std::chrono::system_clock::from_time_t(2000));
  // Within one FILETIME tick of the clock's end.
  EXPECT_GT(described.modified,
            std::chrono::system_clock::time_point::max() - std::chrono::microseconds(1));
}

// 7-Zip's NTFS block: FILETIME to the 100 ns, preferred to the DOS time; a folder's times are
// set after the file written into it, and a link gets its own.
TEST(ExtractedTimes, NtfsTimesWinAndFoldersGetTheirsLast) {
  constexpr uint64_t kModified = 132'000'000'001'234'567;  // 2019, with a sub-second part
  constexpr uint64_t kAccessed = 132'100'000'000'000'000;
  const Bytes ntfs = NtfsBlock(kModified, kAccessed, kModified);
  TestEntry folder = Folder("dir/");
  folder.centralExtra = ntfs;
  TestEntry file = File("dir/f", "data");
  file.localExtra = ntfs;
  TestEntry link = Link("dir/l", "f");
  link.localExtra = ntfs;
  ScratchDir scratch;
  ASSERT_TRUE(ExtractAll(scratch, {folder, file, link}));
  // FILETIME ticks from 1601 to Unix nanoseconds.
  constexpr int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
  const auto nanoseconds = [](uint64_t time) {
    return (static_cast<int64_t>(time) - kTicksFrom1601To1970) * 100;
  };
  for (const char* path : {"out/dir", "out/dir/f", "out/dir/l"}) {
    struct stat info {};
    ASSERT_EQ(::lstat((scratch.path() / path).c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec, nanoseconds(kModified))
        << path;
    EXPECT_EQ(info.st_atim.tv_sec * 1'000'000'000 + info.st_atim.tv_nsec, nanoseconds(kAccessed))
        << path;
  }
}

// A large entry moves the progress callback within itself, not only at its start and end.
TEST(ExtractionProgress, ReportedWithinALargeEntry) {
  TestEntry large = File("large", "");
  large.content = Bytes(size_t{160} << 20, 0);  // more than two reports' worth
  large.method = 8;
  ScratchDir scratch;
  std::vector<uint64_t> within;
  Options options;
  options.progress = [&](const Progress& progress) {
    if (progress.entryBytesDone != 0 && progress.entryBytesDone != progress.entryBytesTotal) {
      within.push_back(progress.entryBytesDone);
    }
    return true;
  };
  ASSERT_TRUE(ExtractAll(scratch, {large}, options));
  ASSERT_GE(within.size(), 2u);
  EXPECT_LT(within.front(), within.back());
  EXPECT_EQ(fs::file_size(scratch.path() / "out/large"), large.content.size());
}

}  // namespace
}  // namespace quorvex
