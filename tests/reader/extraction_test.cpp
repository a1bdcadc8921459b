// Extraction: where files and directories land, what a failed extraction leaves, and that no
// name from the archive places anything outside the base directory.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "platform/fault_injection.h"
#include "tests/reader/reader_fixture.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;
namespace faults = platform::faults;

// Every path below `root`, relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  if (!fs::exists(root)) return paths;
  for (const auto& item : fs::recursive_directory_iterator(root))
    paths.insert(fs::relative(item.path(), root).generic_string());
  return paths;
}

TestEntry Directory(const std::string& name) {
  TestEntry entry = Stored(name, "");
  entry.externalAttributes = 0x10;
  return entry;
}

TEST(Extraction, DirectoryEntriesAndParentsAreCreated) {
  OpenedArchive opened(BuildArchive({Directory("sub/dir/"), Stored("other/deep/f.txt", "f")}));
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"sub/dir/"), RESULT_OK);
  EXPECT_TRUE(fs::is_directory(opened.Out("sub/dir")));
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"other/deep/f.txt"), RESULT_OK);
  EXPECT_EQ(ReadFileBytes(opened.Out("other/deep/f.txt")), Bytes{'f'});
  EXPECT_EQ(Tree(opened.Out()),
            (std::set<std::string>{"sub", "sub/dir", "other", "other/deep", "other/deep/f.txt"}));
}

TEST(MakeDirectories, CreatesTheBaseAndEveryLevelWithEitherSeparator) {
  ScratchDir dir;
  const fs::path base = dir / "base";
  MakeDirectories(base, platform::PathFromUtf8("a\\b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "base/a/b/c"));
  MakeDirectories(base, "");
  MakeDirectories({}, dir / "absolute/x");
  EXPECT_TRUE(fs::is_directory(dir / "absolute/x"));
  MakeDirectories(base, std::string(300, 'y'));  // longer than a component may be: nothing
  EXPECT_EQ(Tree(dir / "base"), (std::set<std::string>{"a", "a/b", "a/b/c"}));
}

TEST(Extraction, AnAbsolutePathIsUsedAsItStands) {
  OpenedArchive opened(BuildArchive({Stored("x.txt", "abs")}));
  ScratchDir elsewhere(false);
  const std::u16string target = U16(elsewhere / "out/x.txt");
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, target.c_str()), RESULT_OK);
  EXPECT_EQ(ReadFileBytes(elsewhere / "out/x.txt"), (Bytes{'a', 'b', 's'}));
  EXPECT_TRUE(Tree(opened.Out()).empty()) << "the base directory is not used";
}

// A relative path with a ".." component would leave the base directory once joined to it; it is
// refused whoever passes it. The clean-up leaves such names only as ".." or ending in "/..".
TEST(Extraction, ARelativePathCannotClimbOutOfTheBase) {
  OpenedArchive opened(BuildArchive({Stored("..", "f"), Directory("a/..")}));
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"..");
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, info.name), RESULT_BAD_ARGUMENTS);
  ASSERT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_OK);
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, info.name), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"../escaped.txt"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"x/..\\..\\escaped.txt"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(Tree(opened.dir.path()), (std::set<std::string>{"archive.zip"}));
}

TEST(Extraction, ArgumentsOutOfRange) {
  OpenedArchive opened(BuildArchive({Stored("x", "x")}));
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, nullptr), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, std::u16string(260, u'p').c_str()),
            RESULT_BAD_ARGUMENTS);
  // 259 units fit the argument, but not below the base directory.
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, std::u16string(259, u'p').c_str()), RESULT_NO_FILE);
  EXPECT_TRUE(Tree(opened.Out()).empty()) << "nothing is created for a target that cannot be";
}

// A symbolic-link entry (host 3, link type) is written as a plain file holding the link's text;
// an entry behind it that walks "through" the link finds a file, not a directory.
TEST(Extraction, ASymbolicLinkEntryIsAPlainFile) {
  TestEntry link = Stored("link", "/etc");
  link.versionMadeBy = 0x0314;
  link.externalAttributes = 0xA1FF0000;
  OpenedArchive opened(BuildArchive({link, Stored("link/passwd", "owned")}));
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, info.name), RESULT_OK);
  EXPECT_FALSE(fs::is_symlink(opened.Out("link")));
  EXPECT_EQ(ReadFileBytes(opened.Out("link")), (Bytes{'/', 'e', 't', 'c'}));
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"link/passwd"), RESULT_NO_FILE);
}

// The whole type field of a Unix mode word decides: block and character devices, FIFOs and
// sockets (whose types share bits with a directory's) are files holding their data, and only a
// directory's type makes a directory.
TEST(Extraction, UnixSpecialFilesAreFilesAndOnlyDirectoriesAreDirectories) {
  struct Type {
    const char* name;
    uint32_t mode;
  };
  const std::vector<Type> types{{"block", 0060644},
                                {"character", 0020644},
                                {"fifo", 0010644},
                                {"socket", 0140755},
                                {"directory", 0040755}};
  std::vector<TestEntry> entries;
  for (const Type& type : types) {
    TestEntry entry = Stored(type.name, std::string("data of ") + type.name);
    entry.versionMadeBy = 0x0314;
    entry.externalAttributes = type.mode << 16;
    entries.push_back(entry);
  }
  OpenedArchive opened(BuildArchive(entries));
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string name = types[i].name;
    ASSERT_EQ(ExtractEntry(*opened.reader, static_cast<int32_t>(i), U16(name).c_str()), RESULT_OK)
        << name << ": " << opened.reader->failure.detail;
    if (name == "directory") {
      EXPECT_TRUE(fs::is_directory(opened.Out(name)));
    } else {
      ASSERT_TRUE(fs::is_regular_file(opened.Out(name))) << name;
      const std::string data = "data of " + name;
      EXPECT_EQ(ReadFileBytes(opened.Out(name)), Bytes(data.begin(), data.end())) << name;
    }
  }
}

// A directory entry whose name an earlier file took is not made, and that is a failure of it,
// which leaves the file as it was.
TEST(Extraction, AFileInTheWayOfADirectoryFailsIt) {
  OpenedArchive opened(BuildArchive({Stored("x", "file"), Directory("x/")}));
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"x"), RESULT_OK);
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"x/"), RESULT_NO_FILE);
  EXPECT_EQ(opened.reader->failure.detail, "a file is in the way of the directory");
  EXPECT_EQ(ReadFileBytes(opened.Out("x")), (Bytes{'f', 'i', 'l', 'e'}));
}

TEST(Extraction, AZeroByteEntryGetsItsTimes) {
  TestEntry empty = Stored("empty", "");
  empty.localExtra = ExtendedTimestampBlock(1, {1234567890});
  OpenedArchive opened(BuildArchive({empty}));
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"empty"), RESULT_OK);
  EXPECT_EQ(fs::file_size(opened.Out("empty")), 0u);
  const auto written = fs::last_write_time(opened.Out("empty"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count(),
            1234567890);
}

// A directory's times come from its entry once its contents are written, whatever they did to
// it meanwhile; the folder extraction started in is left alone.
TEST(Extraction, FinishingADirectoryGivesItItsTimesAfterItsContents) {
  TestEntry folder = Directory("dir/");
  folder.localExtra = ExtendedTimestampBlock(1, {1234567890});
  OpenedArchive opened(BuildArchive({folder, Stored("dir/file", "x"), Directory("./")}));
  const fs::path base = opened.dir / "out";
  EntryDetails details[3];
  for (uint64_t i = 0; i < 3; ++i)
    ASSERT_EQ(DescribeEntry(*opened.reader, i, details[i]), RESULT_OK);
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, base, "dir/"), RESULT_OK);
  ASSERT_EQ(ExtractEntry(*opened.reader, 1, base, "dir/file"), RESULT_OK);
  ASSERT_EQ(FinishDirectory(*opened.reader, base, "dir/", details[0]), RESULT_OK);
  EXPECT_EQ(FinishDirectory(*opened.reader, base, "./", details[2]), RESULT_OK);
  const auto written = fs::last_write_time(opened.Out("dir"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count(),
            1234567890);
  EXPECT_EQ(FinishDirectory(*opened.reader, base, "dir/file/", details[0]), RESULT_NO_FILE);
}

TEST(Extraction, ReadOnlyEntriesAreCreatedReadOnlyAndRefuseAnOverwrite) {
  TestEntry readOnly = Stored("ro.txt", "keep");
  readOnly.externalAttributes = 0x21;
  OpenedArchive opened(BuildArchive({readOnly}));
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"ro.txt"), RESULT_OK);
  EXPECT_EQ(fs::status(opened.Out("ro.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"ro.txt"), RESULT_NO_FILE);
  EXPECT_EQ(ReadFileBytes(opened.Out("ro.txt")), (Bytes{'k', 'e', 'e', 'p'}));
}

// Every failing write, and a write that falls short, fails the extraction: a file that lost
// bytes is never reported as extracted, and nothing is left behind. The entry is large enough to
// be written block by block on another thread, which must report a failure in any block.
TEST(Extraction, WriteFailuresAreReported) {
  const Bytes content = CompressibleBytes(kExtractBufferSize + 200000, 5);
  const TestArchive archive = BuildArchive({Deflated("big", content)});
  OpenedArchive counting(archive);
  faults::StartCounting();
  ASSERT_EQ(ExtractEntry(*counting.reader, 0, u"big"), RESULT_OK);
  const uint32_t writes = faults::CallCount(faults::Operation::kWrite);
  faults::Disarm();
  ASSERT_GT(writes, kExtractBufferSize / kStreamBlockSize);
  for (const faults::Effect effect : {faults::Effect::kFail, faults::Effect::kShortWrite}) {
    for (const uint32_t nth : {1u, 2u, writes / 2, writes}) {
      OpenedArchive opened(archive);
      faults::Arm(faults::Operation::kWrite, nth, effect);
      const ResultCode result = ExtractEntry(*opened.reader, 0, u"big");
      faults::Disarm();
      EXPECT_EQ(result, RESULT_WRITE_FAILED) << "write " << nth;
      EXPECT_TRUE(!fs::exists(opened.Out()) || fs::is_empty(opened.Out())) << "write " << nth;
    }
  }
}

// Also for an entry whose compressed bytes are read ahead on another thread.
TEST(Extraction, ReadFailuresAreReported) {
  for (const size_t size : {size_t{100000}, size_t{3 * kExtractBufferSize}}) {
    const TestArchive archive = BuildArchive({Deflated("big", CompressibleBytes(size, 6))});
    OpenedArchive counting(archive);
    faults::StartCounting();
    ASSERT_EQ(ExtractEntry(*counting.reader, 0, u"big"), RESULT_OK);
    const uint32_t reads = faults::CallCount(faults::Operation::kRead);
    const uint32_t seeks = faults::CallCount(faults::Operation::kSeek);
    faults::Disarm();
    for (const auto& [operation, calls, step] :
         {std::tuple{faults::Operation::kRead, reads, size > 100000 ? 1u : 7u},
          std::tuple{faults::Operation::kSeek, seeks, 1u}}) {
      for (uint32_t nth = 1; nth <= calls; nth += step) {
        OpenedArchive opened(archive);
        faults::Arm(operation, nth);
        const ResultCode result = ExtractEntry(*opened.reader, 0, u"big");
        faults::Disarm();
        EXPECT_NE(result, RESULT_OK) << size << " bytes, call " << nth;
        EXPECT_TRUE(!fs::exists(opened.Out()) || fs::is_empty(opened.Out())) << nth;
      }
    }
  }
}

TEST(Extraction, TheBufferStaysAndTheReaderClosesWithAStreamOpen) {
  OpenedArchive opened(BuildArchive({Stored("a", "1"), Stored("b", "2")}));
  EXPECT_EQ(opened.reader->extractBuffer, nullptr);
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"a"), RESULT_OK);
  const uint8_t* buffer = opened.reader->extractBuffer.get();
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(ExtractEntry(*opened.reader, 1, u"b"), RESULT_OK);
  EXPECT_EQ(opened.reader->extractBuffer.get(), buffer);
  EXPECT_EQ(opened.Cursor().stream, nullptr) << "no stream outlives an extraction";

  ASSERT_EQ(SeekEntry(&opened.Cursor(), 0), STATUS_OK);
  ASSERT_EQ(OpenEntryStream(&opened.Cursor()), STATUS_OK);
  EXPECT_EQ(CloseReader(*opened.reader), RESULT_OK);
  EXPECT_EQ(opened.reader->directory, nullptr);
  EntryInfo info;
  EXPECT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_BAD_STATE);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"a"), RESULT_BAD_STATE);
  ReleaseReader(std::move(opened.reader));
}

}  // namespace
}  // namespace quorvex
