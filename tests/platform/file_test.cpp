// The file layer against real files: buffering must never change what a caller observes.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/fault_injection.h"
#include "platform/temporary_name.h"
#include "platform/text.h"
#include "tests/support/os_support.h"
#include "tests/support/test_support.h"

namespace quorvex::platform {
namespace {

using test::Bytes;
using test::ScratchDir;
namespace fs = std::filesystem;

// The tests name their files by bare relative paths. That works because the scratch folder is the
// current directory while `dir` lives, which CurrentDirectoryAndDirectoryCreation checks.
class FileTest : public ::testing::Test {
 protected:
  // Fault injection is shared by the whole process, so a fault armed but never reached would
  // strike whichever test runs next. Google Test runs this even when a failed ASSERT has left the
  // test body early.
  void TearDown() override { faults::Disarm(); }
  ScratchDir dir;
};

// Gives nullopt where the path has no description, so one comparison tells a missing file from a
// file with unexpected attributes.
std::optional<uint32_t> AttributesAt(const fs::path& path) {
  const std::optional<FileInformation> about = GetPathInformation(path);
  if (!about) return std::nullopt;
  return about->attributes;
}

TEST_F(FileTest, OneByteReadsAcrossBufferRefillsDeliverTheFileAndThenEndOfFile) {
  const Bytes data = test::RandomBytes(200'000, 1);  // spans several internal buffers
  test::WriteFileBytes("data.bin", data);
  auto file = File::OpenForReading(u"data.bin");
  ASSERT_TRUE(file);
  Bytes read;
  uint8_t byte = 0;
  // The loop stops at the first read that does not deliver its byte, whether by end of file or by
  // failure. The comparison below tells the two apart, since a failure would leave `read` short.
  for (Transfer t = file->Read(&byte, 1); t.count == 1; t = file->Read(&byte, 1)) {
    read.push_back(byte);
  }
  EXPECT_EQ(read, data);
  // The loop has already met the end once, so this read shows that the answer is repeatable: zero
  // bytes, and still ok.
  const Transfer atEnd = file->Read(&byte, 1);
  EXPECT_EQ(atEnd.count, 0u);
  EXPECT_TRUE(atEnd.ok) << "end of file is not a failure";
}

TEST_F(FileTest, MixedReadSizesAndSeeksSeeTheRightBytes) {
  const Bytes data = test::RandomBytes(300'000, 2);
  test::WriteFileBytes("data.bin", data);
  auto file = File::OpenForReading(u"data.bin");
  ASSERT_TRUE(file);
  struct Step {
    uint32_t seekTo;
    uint32_t count;
  };
  // Seeks inside the current buffer, behind it, far ahead, and reads larger than the buffer.
  const Step steps[] = {{0, 10}, {5, 3},         {70'000, 100'000}, {69'990, 20},
                        {1, 1},  {299'990, 100}, {150'000, 65'536}, {150'001, 1}};
  // All steps share one handle, so each starts from the buffer the step before it left behind. The
  // order matters: reading from 70,000 and then seeking to 69,990 asks for bytes just before the
  // previous range, with a read that runs on into it.
  for (const Step& step : steps) {
    ASSERT_TRUE(file->SeekTo(step.seekTo));
    EXPECT_EQ(file->Tell(), step.seekTo);
    Bytes got(step.count);
    const Transfer t = file->Read(got.data(), step.count);
    // A read is shortened only by the end of the file: 100 bytes asked for at 299,990 of 300,000
    // give 10. The subtraction cannot wrap, because every step seeks to a place inside the file.
    const uint32_t expected = std::min<uint32_t>(step.count, data.size() - step.seekTo);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.count, expected) << "at " << step.seekTo;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, data.begin() + step.seekTo));
    EXPECT_EQ(file->Tell(), step.seekTo + expected);
  }
  EXPECT_EQ(file->SeekToEnd(), data.size());
}

// A reader remembers where the file ended and what it was when opened, and must forget both once
// they may be out of date: a description after reading, and a seek away from the bytes it holds,
// see the file as it is then.
TEST_F(FileTest, AFileThatGrowsAfterItsEndWasReadIsSeenAsItIsNow) {
  QUORVEX_SKIP_ON_WINDOWS("a file open for reading there shares reading only");
  Bytes data = test::RandomBytes(100'000, 5);
  test::WriteFileBytes("grow.bin", data);
  auto file = File::OpenForReading(u"grow.bin");
  ASSERT_TRUE(file);
  // The ten spare bytes leave room for the seven appended later, so the last read asks for 100,010
  // bytes and must return 100,007. With an exact buffer the request itself would hide a remembered
  // end.
  Bytes got(data.size() + 10);
  ASSERT_EQ(file->Read(got.data(), 10).count, 10u);
  EXPECT_EQ(file->Read(got.data(), static_cast<uint32_t>(got.size())).count, data.size() - 10);
  // This read makes the reader meet the end at 100,000, which is the knowledge that the append
  // then makes stale.
  EXPECT_EQ(file->Read(got.data(), 1).count, 0u);
  const Bytes more = test::RandomBytes(7, 6);
  {
    // The inner block closes the stream, and so flushes it, before the size is asked for.
    std::ofstream append("grow.bin", std::ios::binary | std::ios::app);
    append.write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(7));
  }
  data.insert(data.end(), more.begin(), more.end());
  EXPECT_EQ(file->GetInformation()->size, data.size());
  // The seek leads away from the end, so the read after it has to go back to the file. If the old
  // end were kept, it would return 100,000 bytes and miss the seven new ones.
  ASSERT_TRUE(file->SeekTo(0));
  const Transfer again = file->Read(got.data(), static_cast<uint32_t>(got.size()));
  ASSERT_TRUE(again.ok);
  ASSERT_EQ(again.count, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
}

TEST_F(FileTest, WritesOfEverySizeLandInOrderAndCloseFlushes) {
  auto file = File::CreateForWriting(u"out.bin");
  ASSERT_TRUE(file);
  Bytes expected;
  const Bytes big = test::RandomBytes(100'000, 3);
  // The sizes mix single bytes with blocks of 65,536 and 100,000, so small writes wait in front of
  // and behind large ones. Together they make 165,549 bytes, and any write that overtook another
  // would show in the final comparison.
  for (uint32_t size : {1u, 1u, 7u, 65'536u, 3u, 100'000u, 1u}) {
    ASSERT_EQ(file->Write(big.data(), size).count, size);
    expected.insert(expected.end(), big.begin(), big.begin() + size);
  }
  // Rewrite in place, as the archive writer does with a local header.
  ASSERT_TRUE(file->SeekTo(2));
  // Bytes 2 to 4 lie in the middle of the file, so the size asked for next must stay at 165,549.
  // Adding the three pending bytes to the size on disk would give the wrong answer.
  ASSERT_EQ(file->Write("XYZ", 3).count, 3u);
  std::copy_n("XYZ", 3, expected.begin() + 2);
  EXPECT_EQ(file->GetInformation()->size, expected.size()) << "a rewrite in place adds nothing";
  // The rewrite left the position at 5. Without this seek the "!" would replace the byte there
  // instead of extending the file.
  ASSERT_TRUE(file->SeekTo(static_cast<uint32_t>(expected.size())));
  ASSERT_EQ(file->Write("!", 1).count, 1u);
  expected.push_back('!');
  EXPECT_EQ(file->Tell(), expected.size());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(test::ReadFileBytes("out.bin"), expected);
}

// The new text is shorter than the old one, so a file that was opened without being truncated
// would still show the old tail after "new".
TEST_F(FileTest, CreateAlwaysTruncatesAnExistingFile) {
  test::WriteFileText("out.bin", "previous contents");
  auto file = File::CreateForWriting(u"out.bin");
  ASSERT_TRUE(file);
  file->Write("new", 3);
  file->Close();
  EXPECT_EQ(test::ReadFileBytes("out.bin"), (Bytes{'n', 'e', 'w'}));
}

// On POSIX systems root may open a file for writing whatever its permission bits say. When the
// tests run as root, the refusal therefore has to come from the file layer's own check.
TEST_F(FileTest, ReadOnlyFilesRefuseWritersEvenForRoot) {
  test::WriteFileText("locked.bin", "keep me");
  fs::permissions("locked.bin",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(File::CreateForWriting(u"locked.bin"));
  // The seven bytes of "keep me" show that the refusal came before any truncation.
  EXPECT_EQ(test::ReadFileBytes("locked.bin").size(), 7u);
}

// A directory and a missing file give the same empty result, so a caller cannot tell the reason
// from the return value alone.
TEST_F(FileTest, DirectoriesCannotBeOpenedAsFiles) {
  fs::create_directory("folder");
  EXPECT_FALSE(File::OpenForReading(u"folder"));
  EXPECT_FALSE(File::CreateForWriting(u"folder"));
  EXPECT_FALSE(File::OpenForReading(u"missing.bin"));
}

// On POSIX a backslash is an ordinary character in a file name, so the conversion to a path has to
// turn it into a separator. Both conversions, from UTF-16 and from UTF-8, are checked, because
// without this "sub\file.txt" would name a single file in the scratch folder.
TEST_F(FileTest, BackslashesSeparatePathComponents) {
  fs::create_directory("sub");
  test::WriteFileText("sub/file.txt", "x");
  EXPECT_TRUE(File::OpenForReading(PathFromUtf16(u"sub\\file.txt")));
  const auto about = GetPathInformation(PathFromUtf8("sub\\file.txt"));
  ASSERT_TRUE(about);
  EXPECT_EQ(about->attributes, kAttributeArchive);
}

// On Windows the hidden mark is the file system's own attribute, which a leading dot does not set.
#ifdef _WIN32
constexpr uint32_t kHiddenByName = 0;
#else
constexpr uint32_t kHiddenByName = kAttributeHidden;
#endif

TEST_F(FileTest, AttributesComeFromModeAndName) {
  fs::create_directory("dir");
  test::WriteFileText("plain.txt", "x");
  test::WriteFileText(".hidden", "x");
  test::WriteFileText("readonly.txt", "x");
  // Only the owner's write bit is removed here, and that must be enough for the file to count as
  // read-only.
  fs::permissions("readonly.txt", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(AttributesAt(u"dir"), kAttributeDirectory);
  EXPECT_EQ(AttributesAt(u"plain.txt"), kAttributeArchive);
  EXPECT_EQ(AttributesAt(u".hidden"), kAttributeArchive | kHiddenByName);
  EXPECT_EQ(AttributesAt(u"readonly.txt"), kAttributeArchive | kAttributeReadOnly);
  EXPECT_EQ(AttributesAt(u"nothing-here"), std::nullopt);

  // The open handle must give the same attributes as the path does. The file can still be opened,
  // since read-only limits writers and not readers.
  auto file = File::OpenForReading(u"readonly.txt");
  ASSERT_TRUE(file);
  const auto info = file->GetInformation();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attributes, kAttributeArchive | kAttributeReadOnly);
  EXPECT_EQ(info->size, 1u);
}

// The extractor asks what stands at a name without following a link there (a link is replaced,
// never written through); the writer asks what a link leads to.
TEST_F(FileTest, APathIsDescribedAsItselfUnlessLinksAreFollowed) {
  if (!test::kCanMakeLinks) GTEST_SKIP() << "making a symbolic link takes a privilege here";
  test::WriteFileText("file", "four");
  fs::create_directory("dir");
  fs::create_symlink("file", "link");
  fs::create_directory_symlink("dir", "dir-link");
  fs::create_symlink("missing", "dangling");
  const std::optional<FileInformation> file = GetPathInformation(u"file");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->symbolicLink);
  EXPECT_EQ(file->size, 4u);
  EXPECT_EQ(file->identity, GetFileIdentity(u"file"));

  // One path asked about in one way, with the expected answer. Where `there` is false no
  // description comes back, and the other flags are not looked at.
  struct Case {
    const char16_t* path;
    FollowLinks follow;
    bool there;
    bool link;
    bool sameAsFile;  // the same file as "file"
    bool directory;
  };
  const Case cases[] = {
      {u"file", FollowLinks::kYes, true, false, true, false},
      {u"link", FollowLinks::kNo, true, true, false, false},
      {u"link", FollowLinks::kYes, true, false, true, false},
      {u"dir-link", FollowLinks::kYes, true, false, false, true},
      {u"dangling", FollowLinks::kNo, true, true, false, false},
      {u"dangling", FollowLinks::kYes, false, false, false, false},
      {u"missing", FollowLinks::kNo, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromUtf16(c.path) + (c.follow == FollowLinks::kYes ? " followed" : ""));
    const std::optional<FileInformation> about = GetPathInformation(c.path, c.follow);
    ASSERT_EQ(about.has_value(), c.there);
    if (!about) continue;
    EXPECT_EQ(about->symbolicLink, c.link);
    // A link that is not followed has an identity of its own, so it must differ from the file it
    // leads to. Followed, it must be indistinguishable from that file.
    EXPECT_EQ(about->identity == file->identity, c.sameAsFile);
    // For a link described as itself the attributes and the size are not compared, so this test
    // promises nothing about them.
    if (!c.link) {
      EXPECT_EQ((about->attributes & kAttributeDirectory) != 0, c.directory);
      if (c.sameAsFile) {
        EXPECT_EQ(about->size, 4u);
      }
    }
  }
}

TEST_F(FileTest, CreatingReadOnlyGivesAWritableHandleOnAReadOnlyFile) {
  auto file = File::CreateForWriting(u"made.txt", kAttributeReadOnly);
  ASSERT_TRUE(file);
  // The file is already marked read-only at this point, but permissions are checked when a file is
  // opened, so the handle that created it can still write.
  EXPECT_EQ(file->Write("data", 4).count, 4u);
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(AttributesAt(u"made.txt"), kAttributeArchive | kAttributeReadOnly);
  EXPECT_EQ(test::ReadFileBytes("made.txt").size(), 4u);
}

TEST_F(FileTest, TimesSetAfterBufferedWritesStick) {
  auto file = File::CreateForWriting(u"timed.txt");
  ASSERT_TRUE(file);
  file->Write("pending bytes", 13);  // still buffered: must not bump the times after SetTimes
  const FileTime access = 130'000'000'000'000'000;  // 2012-12-16
  const FileTime write = 131'000'000'000'000'000;   // 2016-02-11
  ASSERT_TRUE(file->SetTimes(0, access, write));
  ASSERT_TRUE(file->Close());
  // A fresh handle reads the times back, so they come from the file system and not from what the
  // writer remembers. The description is taken before any read, because reading may itself move
  // the access time.
  auto reread = File::OpenForReading(u"timed.txt");
  const auto info = reread->GetInformation();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->lastWriteTime, write);
  EXPECT_EQ(info->lastAccessTime, access);
  // All 13 bytes arrived, so the times did not survive merely because the pending write was
  // dropped.
  EXPECT_EQ(info->size, 13u);
}

// Reading a FIFO that has no writer used to wait forever in the open call, and a device such as
// /dev/zero never ends: only regular files are opened for reading, and the refusal is immediate.
TEST_F(FileTest, OnlyRegularFilesOpenForReadingAndTheRefusalNeverWaits) {
  const test::NonRegularPaths others;
  test::WriteFileText("plain.txt", "x");
  // The watchdog stands before the first open, because an open that waits would otherwise hang the
  // whole run instead of failing this test.
  const test::Watchdog watchdog(10);
  for (const std::u16string& path : others.Paths()) {
    EXPECT_FALSE(File::OpenForReading(path)) << Utf8FromUtf16(path);
  }
  EXPECT_TRUE(File::OpenForReading(u"plain.txt"));
  if (test::kCanMakeLinks) {
    fs::create_symlink("plain.txt", "plain-link");
    // The rule applies to what a link leads to: a link to a regular file opens like the file
    // itself.
    EXPECT_TRUE(File::OpenForReading(u"plain-link"));
  }
}

TEST_F(FileTest, CurrentDirectoryAndDirectoryCreation) {
  EXPECT_EQ(fs::path(GetCurrentDirectory()), dir.path());
  EXPECT_TRUE(CreateDirectory(u"made"));
  EXPECT_FALSE(CreateDirectory(u"made")) << "already there";
  // Only the last level is created; a missing parent makes the call fail.
  EXPECT_FALSE(CreateDirectory(u"missing/parent"));
  EXPECT_EQ(AttributesAt(u"made"), kAttributeDirectory);
}

TEST_F(FileTest, ATemporaryFileReplacesItsTargetOnlyWhenRenamed) {
  test::WriteFileText("archive.zip", "old");
  fs::path first;
  fs::path second;
  // Both temporary files for the one target exist at the same time, so their names really have to
  // differ.
  auto a = File::CreateTemporaryBeside(u"archive.zip", first);
  auto b = File::CreateTemporaryBeside(u"archive.zip", second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(first, second) << "two writers never share a temporary file";
  // A target named without a folder gives a temporary name without one too, so the later rename
  // stays in the same folder.
  EXPECT_EQ(first.parent_path(), fs::path());
  ASSERT_TRUE(a->Write("new", 3).ok);
  ASSERT_TRUE(a->Close());
  // The new content is complete and closed, yet the target still holds the old bytes. Until the
  // rename, a reader of the archive sees nothing of the write.
  EXPECT_EQ(test::ReadFileBytes("archive.zip"), (Bytes{'o', 'l', 'd'}));
  ASSERT_TRUE(ReplaceFile(first, u"archive.zip"));
  EXPECT_EQ(test::ReadFileBytes("archive.zip"), (Bytes{'n', 'e', 'w'}));
  EXPECT_FALSE(fs::exists(first));
  b->Close();
  EXPECT_TRUE(RemoveFile(second));
  EXPECT_FALSE(RemoveFile(second));
  // Exactly one entry is left, archive.zip, so neither writer left a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(FileTest, ANewFileIsCreatedOnlyWhereNothingIs) {
  // The flag starts with the opposite of the expected answer, so the call has to set it and cannot
  // pass by leaving it alone.
  bool exists = true;
  auto made = File::CreateNew(u"fresh", exists);
  ASSERT_TRUE(made);
  EXPECT_FALSE(exists);
  ASSERT_TRUE(made->Write("new", 3).ok);
  ASSERT_TRUE(made->Close());
  EXPECT_FALSE(File::CreateNew(u"fresh", exists));
  EXPECT_TRUE(exists) << "a file is there";
  EXPECT_EQ(test::ReadFileBytes("fresh"), (Bytes{'n', 'e', 'w'})) << "and is left as it was";
  fs::create_directory("folder");
  EXPECT_FALSE(File::CreateNew(u"folder", exists));
  EXPECT_TRUE(exists) << "a directory is there";
  // The flag is still true from the folder before, so the call must clear it. It is what separates
  // "taken, try another name" from a failure that another name would not cure.
  EXPECT_FALSE(File::CreateNew(u"missing/parent", exists));
  EXPECT_FALSE(exists) << "nothing is there, but it cannot be made";
  if (test::kCanMakeLinks) {
    // The link leads to a name where nothing is. Following it would create "outside", which the
    // last check rules out.
    fs::create_symlink("outside", "dangling");
    EXPECT_FALSE(File::CreateNew(u"dangling", exists));
    EXPECT_TRUE(exists) << "a link is there, and is not followed";
    EXPECT_FALSE(fs::exists("outside"));
  }
}

TEST_F(FileTest, ATemporaryFileGoesBesideATargetInAnotherFolder) {
  fs::create_directory("sub");
  fs::path path;
  auto file = File::CreateTemporaryBeside(PathFromUtf16(u"sub\\out.zip"), path);
  ASSERT_TRUE(file);
  // The temporary file must share the target's folder, since a rename replaces a file in one step
  // only within one file system.
  EXPECT_EQ(path.parent_path(), fs::path("sub"));
  EXPECT_TRUE(path.filename().string().starts_with(".out.zip."));
}

// The walk of a folder that holds an archive being written leaves out exactly the names the
// writer makes there, and a name shaped only nearly so is a source like any other.
struct TemporaryNameCase {
  std::string_view name;
  bool temporary;
};

// Each case is compared with the same target, "self.zip". The refused names depart from the
// accepted shape in the number or kind of digits, the ending, the leading dot or the target's
// name.
class TemporaryNameTest : public ::testing::TestWithParam<TemporaryNameCase> {};

TEST_P(TemporaryNameTest, IsRecognisedBesideItsOwnTargetOnly) {
  EXPECT_EQ(IsTemporaryNameBeside(GetParam().name, std::string_view("self.zip")),
            GetParam().temporary);
}

// The case ".self.zi.0123456789abc.tmp" is 26 characters long, just like an accepted name: one
// letter fewer in the target is made up for by a thirteenth digit. A check of the length and the
// ending alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryNameTest,
    ::testing::Values(TemporaryNameCase{".self.zip.0123456789ab.tmp", true},
                      TemporaryNameCase{".self.zip.ffffffffffff.tmp", true},
                      TemporaryNameCase{".self.zip.0123456789a.tmp", false},    // 11 digits
                      TemporaryNameCase{".self.zip.0123456789abc.tmp", false},  // 13 digits
                      TemporaryNameCase{".self.zip.0123456789AB.tmp", false},   // never uppercase
                      TemporaryNameCase{".self.zip.0123456789ag.tmp", false},
                      TemporaryNameCase{".self.zip.0123456789ab.tmq", false},
                      TemporaryNameCase{"self.zip.0123456789ab.tmp", false},
                      TemporaryNameCase{".other.zip.0123456789ab.tmp", false},  // another target
                      TemporaryNameCase{".self.zi.0123456789abc.tmp", false},
                      TemporaryNameCase{".self.zip.0123456789ab.tmp.tmp", false},
                      TemporaryNameCase{"self.zip", false}));

TEST_F(FileTest, TheNamesOfTemporaryFilesAreRecognisedAsSuch) {
  // The upper sixteen bits, FFFF, are dropped and the leading zeros of the rest are kept, so the
  // digits always fill twelve places and the recogniser can count on that width.
  EXPECT_EQ(TemporaryNameBeside(std::string_view("a.zip"), 0xFFFF0000000ABCDEull),
            ".a.zip.0000000abcde.tmp")
      << "the low 48 bits, twelve lowercase digits";
  fs::create_directory("sub");
  for (const std::u16string_view target : {u"sub/ärchiv.zip", u"sub\\out.zip"}) {
    fs::path path;
    auto file = File::CreateTemporaryBeside(PathFromUtf16(target), path);
    ASSERT_TRUE(file);
    const fs::path made = path.filename();
    // The first four characters are "sub" and its separator, whichever slash is used, so what
    // remains is the target's bare name.
    const fs::path wanted = PathFromUtf16(target.substr(4)).filename();
    using View = std::basic_string_view<fs::path::value_type>;
    // The names are compared in the path's native character type, which is wide on Windows. The
    // target with an umlaut covers names outside ASCII.
    EXPECT_TRUE(IsTemporaryNameBeside(View(made.native()), View(wanted.native()))) << made.string();
  }
}

TEST_F(FileTest, ReplacingALinkReplacesTheLinkNotItsTarget) {
  if (!test::kCanMakeLinks) GTEST_SKIP() << "making a symbolic link takes a privilege here";
  fs::create_directory("outside");
  test::WriteFileText("outside/victim", "keep");
  fs::create_symlink("outside/victim", "link");
  test::WriteFileText("new", "data");
  // The rename acts on the name "link" itself. Writing through it would have changed the file in
  // the other folder, which must still read "keep".
  ASSERT_TRUE(ReplaceFile(u"new", u"link"));
  EXPECT_FALSE(fs::is_symlink("link"));
  EXPECT_EQ(test::ReadFileBytes("outside/victim"), (Bytes{'k', 'e', 'e', 'p'}));
  // A second link is needed because the first is now a regular file. Removing it must likewise
  // leave the file it leads to.
  fs::create_symlink("outside/victim", "link2");
  ASSERT_TRUE(RemoveFile(u"link2"));
  EXPECT_TRUE(fs::exists("outside/victim"));
}

TEST_F(FileTest, ReplacingWhatIsNotAFileLeavesBothAsTheyWere) {
  test::WriteFileText("new", "data");
  fs::create_directory("folder");
  test::WriteFileText("folder/inside", "keep");
  // The refusal must leave the source in place as well, so a caller whose replacement fails still
  // has the finished data under its first name.
  EXPECT_FALSE(ReplaceFile(u"new", u"folder"));
  EXPECT_EQ(test::ReadFileBytes("folder/inside"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(test::ReadFileBytes("new"), (Bytes{'d', 'a', 't', 'a'}));
  ASSERT_TRUE(ReplaceFile(u"new", u"fresh")) << "where nothing is, the file is simply renamed";
  EXPECT_EQ(test::ReadFileBytes("fresh"), (Bytes{'d', 'a', 't', 'a'}));
  EXPECT_FALSE(fs::exists("new"));
}

TEST_F(FileTest, IdentitySeesThroughLinksAndMatchesTheOpenHandle) {
  test::WriteFileText("file", "x");
  test::WriteFileText("other", "y");
  // Symbolic links take a privilege on Windows: there the hard link stands in for both names.
  const char16_t* link = test::kCanMakeLinks ? u"link" : u"hard";
  if (test::kCanMakeLinks) fs::create_symlink("file", "link");
  fs::create_hard_link("file", "hard");
  const auto file = GetFileIdentity(u"file");
  // This has to be an ASSERT, because the value is dereferenced at the end of the test.
  ASSERT_TRUE(file);
  EXPECT_EQ(GetFileIdentity(link), file);
  EXPECT_EQ(GetFileIdentity(u"hard"), file);
  EXPECT_NE(GetFileIdentity(u"other"), file);
  EXPECT_FALSE(GetFileIdentity(u"missing"));
  // Opened through another name, the handle must report the identity that the path gives. That
  // lets a file in use be recognised under whatever name it was reached.
  auto handle = File::OpenForReading(link);
  ASSERT_TRUE(handle);
  const auto information = handle->GetInformation();
  ASSERT_TRUE(information);
  EXPECT_EQ(information->identity, *file);
}

TEST_F(FileTest, FaultInjectionHitsExactlyTheNthCallOfItsKind) {
  auto file = File::CreateForWriting(u"out.bin");
  ASSERT_TRUE(file);
  // The count runs over calls to Write and not over transfers to the disk: these single bytes are
  // small enough to be buffered, yet the third call fails.
  faults::Arm(faults::Operation::kWrite, 3);
  EXPECT_EQ(file->Write("a", 1).count, 1u);
  EXPECT_EQ(file->Write("b", 1).count, 1u);
  const Transfer third = file->Write("c", 1);
  EXPECT_FALSE(third.ok);
  EXPECT_EQ(third.count, 0u);
  // The fault fires once. The fourth call succeeds, so an injected failure does not stick the way
  // a real one does at a full device.
  EXPECT_EQ(file->Write("d", 1).count, 1u);
  EXPECT_TRUE(file->SeekTo(0)) << "seeks are counted separately";

  faults::Arm(faults::Operation::kWrite, 1, faults::Effect::kShortWrite);
  // A short write is reported as ok with 2 of 3 bytes taken, so a caller that looks only at `ok`
  // would miss the lost byte and has to compare the count.
  const Transfer shortWrite = file->Write("xyz", 3);
  EXPECT_TRUE(shortWrite.ok);
  EXPECT_EQ(shortWrite.count, 2u);

  faults::Arm(faults::Operation::kSeek, 1);
  EXPECT_FALSE(file->SeekTo(0));
  // The fault is armed before the file is opened. The open must not use it up, or the first Read
  // would succeed.
  faults::Arm(faults::Operation::kRead, 1);
  auto reader = File::OpenForReading(u"out.bin");
  char byte;
  EXPECT_FALSE(reader->Read(&byte, 1).ok);

  // Counting starts from zero here, so the writes made earlier in the test are not included.
  faults::StartCounting();
  file->Write("x", 1);
  file->Write("y", 1);
  EXPECT_EQ(faults::CallCount(faults::Operation::kWrite), 2u);
}

TEST_F(FileTest, AWriteFailureThatSurfacesAtFlushIsReported) {
  // /dev/full accepts the open and fails every write with ENOSPC once the bytes leave the buffer.
  const std::optional<std::u16string> full = test::FullDevicePath();
  if (!full) GTEST_SKIP() << "the system has no device that fails every write";
  auto file = File::CreateForWriting(*full);
  ASSERT_TRUE(file);
  // Success here means only that the bytes were accepted into the buffer. The failure first shows
  // in the result of Close, so a writer that ignores that result would take a lost file for a good
  // one.
  EXPECT_EQ(file->Write("abc", 3).count, 3u);  // buffered
  EXPECT_FALSE(file->Close());

  auto large = File::CreateForWriting(*full);
  const Bytes big(200'000, 1);
  // The data is more than the buffer holds, so bytes must reach the device during the call and
  // Write itself reports the failure.
  EXPECT_FALSE(large->Write(big.data(), static_cast<uint32_t>(big.size())).ok);
  // A single byte would fit in the buffer, but it is refused because of the earlier failure.
  // Accepting it would suggest that the file could still be completed.
  EXPECT_FALSE(large->Write("a", 1).ok) << "the failure is sticky";
}

}  // namespace
}  // namespace quorvex::platform
