// What the user had is never lost or reached through the archive: a failed extraction leaves an
// existing file as it was, a symbolic link is never written through, and the archive being read
// is never a target.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/fault_injection.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/os_support.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;
namespace faults = platform::faults;

const std::string kUsersText = "what the user had before";

// Everything in `folder`, by name.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.insert(item.path().filename().string());
  return names;
}

struct FailureCase {
  const char* what;
  std::function<void(TestEntry&)> entry;
  std::function<void(TestArchive&)> patch;
  ResultCode expected;
  bool failWrites = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.what;
}

class FailedExtraction : public ::testing::TestWithParam<FailureCase> {};

// A file that was there is replaced only by a complete, right one written beside it under another
// name; where nothing was, the entry is written under its own name. Either way a failure removes
// what it wrote and leaves the folder as it was.
// Both first in a run and right after an entry that replaced a file (the reader then looks at the
// target before the data instead of finding it when the file takes its name).
TEST_P(FailedExtraction, LeavesTheFolderAsItWas) {
  const FailureCase& c = GetParam();
  for (const bool afterAReplacement : {false, true}) {
    for (const bool userHadAFile : {true, false}) {
      TestEntry entry = Deflated("keep.txt", RandomBytes(100000, 11));
      if (c.entry) c.entry(entry);
      TestArchive archive = BuildArchive({entry, Stored("before.txt", "replaced")});
      if (c.patch) c.patch(archive);
      OpenedArchive opened(archive);
      fs::create_directories(opened.Out());
      std::set<std::string> before;
      if (afterAReplacement) {
        WriteFileText(opened.Out("before.txt"), kUsersText);
        ASSERT_EQ(ExtractEntry(*opened.reader, 1, u"before.txt"), RESULT_OK);
        before = Names(opened.Out());
      }
      if (userHadAFile) WriteFileText(opened.Out("keep.txt"), kUsersText);
      if (c.failWrites) faults::Arm(faults::Operation::kWrite, 1);
      const ResultCode result = ExtractEntry(*opened.reader, 0, u"keep.txt");
      faults::Disarm();
      EXPECT_EQ(result, c.expected) << c.what;
      std::set<std::string> expected = before;
      if (userHadAFile) {
        EXPECT_EQ(ReadFileBytes(opened.Out("keep.txt")),
                  Bytes(kUsersText.begin(), kUsersText.end()));
        expected.insert("keep.txt");
      }
      EXPECT_EQ(Names(opened.Out()), expected) << "no temporary file, no partial file";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExtraction,
    ::testing::Values(
        FailureCase{"a CRC-32 error", nullptr,
                    [](TestArchive& a) {
                      a.bytes[a.central[0] + field::kCentralCrc] ^= 1;
                      a.bytes[a.local[0] + field::kLocalCrc] ^= 1;
                    },
                    RESULT_CODEC_FAILED},
        // Large enough that the blocks, and their CRC-32, go through the thread
        // that writes them.
        FailureCase{"a CRC-32 error in a large entry",
                    [](TestEntry& e) { e.content = CompressibleBytes(3 * kExtractBufferSize, 12); },
                    [](TestArchive& a) {
                      a.bytes[a.central[0] + field::kCentralCrc] ^= 1;
                      a.bytes[a.local[0] + field::kLocalCrc] ^= 1;
                    },
                    RESULT_CODEC_FAILED},
        FailureCase{"a cut stream", nullptr,
                    [](TestArchive& a) {
                      const uint32_t half = Le32(a.bytes, a.central[0] + 20) / 2;
                      Patch32(a.bytes, a.local[0] + field::kLocalCompressed, half);
                      Patch32(a.bytes, a.central[0] + field::kCentralCompressed, half);
                    },
                    RESULT_CODEC_FAILED},
        FailureCase{"a wrong password",
                    [](TestEntry& e) {
                      e.encrypt = true;
                      e.password = "swordfish";
                    },
                    nullptr, RESULT_WRONG_PASSWORD},
        FailureCase{"a failing write (a full disk)", nullptr, nullptr, RESULT_WRITE_FAILED, true}));

TEST(Extraction, ACompleteEntryReplacesTheExistingFile) {
  OpenedArchive opened(BuildArchive({Stored("f.txt", "new")}));
  fs::create_directories(opened.Out());
  WriteFileText(opened.Out("f.txt"), kUsersText);
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"f.txt"), RESULT_OK);
  EXPECT_EQ(ReadFileBytes(opened.Out("f.txt")), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(Names(opened.Out()), std::set<std::string>{"f.txt"});
}

struct TargetCase {
  const char* what;
  std::function<void(const fs::path& target, const fs::path& outside)> make;
  ResultCode expected;
  const char* reason;  // the failure's words; null for a success
  std::function<void(const fs::path& target, const fs::path& outside)> check;
};

void PrintTo(const TargetCase& c, std::ostream* out) {
  *out << c.what;
}

class WhatStandsAtTheTarget : public ::testing::TestWithParam<TargetCase> {};

// Whatever stands at the target is judged the same whether the reader finds it when the complete
// file takes its name or, after an entry that replaced a file, looks before the data; and no
// temporary file is left either way.
TEST_P(WhatStandsAtTheTarget, IsReplacedOrKeptTheSameEitherWay) {
  const TargetCase& c = GetParam();
  if (!kCanMakeLinks && std::string_view(c.what).find("link") != std::string_view::npos) {
    GTEST_SKIP() << "not on Windows: making links takes a privilege";
  }
  for (const bool afterAReplacement : {false, true}) {
    OpenedArchive opened(
        BuildArchive({Stored("before.txt", "replaced"), Stored("f.txt", "from the archive")}));
    ScratchDir outside(false);
    fs::create_directories(opened.Out());
    if (afterAReplacement) {
      WriteFileText(opened.Out("before.txt"), kUsersText);
      ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"before.txt"), RESULT_OK);
    }
    c.make(opened.Out("f.txt"), outside.path());
    std::set<std::string> names = Names(opened.Out());
    names.insert("f.txt");
    EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"f.txt"), c.expected) << afterAReplacement;
    if (c.reason != nullptr) {
      EXPECT_EQ(opened.reader->failure.detail, c.reason);
    }
    EXPECT_EQ(Names(opened.Out()), names) << "no temporary file";
    c.check(opened.Out("f.txt"), outside.path());
    std::error_code error;
    fs::permissions(opened.Out("f.txt"), fs::perms::owner_write, fs::perm_options::add, error);
  }
}

const Bytes kFromTheArchive = {'f', 'r', 'o', 'm', ' ', 't', 'h', 'e',
                               ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};

INSTANTIATE_TEST_SUITE_P(
    Cases, WhatStandsAtTheTarget,
    ::testing::Values(
        TargetCase{"a file",
                   [](const fs::path& t, const fs::path&) { WriteFileText(t, kUsersText); },
                   RESULT_OK, nullptr,
                   [](const fs::path& t, const fs::path&) {
                     EXPECT_EQ(ReadFileBytes(t), kFromTheArchive);
                   }},
        TargetCase{"a read-only file",
                   [](const fs::path& t, const fs::path&) {
                     WriteFileText(t, kUsersText);
                     fs::permissions(
                         t,
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
                   },
                   RESULT_NO_FILE, "the existing file is read-only",
                   [](const fs::path& t, const fs::path&) {
                     EXPECT_EQ(ReadFileBytes(t), Bytes(kUsersText.begin(), kUsersText.end()));
                   }},
        TargetCase{"a folder",
                   [](const fs::path& t, const fs::path&) {
                     fs::create_directory(t);
                     WriteFileText(t / "inside.txt", kUsersText);
                   },
                   RESULT_NO_FILE, "a directory is in the way",
                   [](const fs::path& t, const fs::path&) {
                     EXPECT_EQ(ReadFileBytes(t / "inside.txt"),
                               Bytes(kUsersText.begin(), kUsersText.end()));
                   }},
        TargetCase{"a link to a file outside",
                   [](const fs::path& t, const fs::path& outside) {
                     WriteFileText(outside / "victim.txt", kUsersText);
                     fs::create_symlink(outside / "victim.txt", t);
                   },
                   RESULT_OK, nullptr,
                   [](const fs::path& t, const fs::path& outside) {
                     EXPECT_FALSE(fs::is_symlink(t));
                     EXPECT_EQ(ReadFileBytes(t), kFromTheArchive);
                     EXPECT_EQ(ReadFileBytes(outside / "victim.txt"),
                               Bytes(kUsersText.begin(), kUsersText.end()));
                   }},
        TargetCase{"a dangling link",
                   [](const fs::path& t, const fs::path& outside) {
                     fs::create_symlink(outside / "nothing", t);
                   },
                   RESULT_OK, nullptr,
                   [](const fs::path& t, const fs::path& outside) {
                     EXPECT_FALSE(fs::is_symlink(t));
                     EXPECT_EQ(ReadFileBytes(t), kFromTheArchive);
                     EXPECT_FALSE(fs::exists(outside / "nothing"));
                   }},
        TargetCase{"nothing", [](const fs::path&, const fs::path&) {}, RESULT_OK, nullptr,
                   [](const fs::path& t, const fs::path&) {
                     EXPECT_EQ(ReadFileBytes(t), kFromTheArchive);
                   }}));

// A link at the target is replaced by the extracted file; the file it pointed at, outside the
// base directory, is untouched.
TEST(Links, ALinkAtTheTargetIsReplacedNotFollowed) {
  if (!kCanMakeLinks) GTEST_SKIP() << "not on Windows: making links takes a privilege";
  OpenedArchive opened(BuildArchive({Stored("f.txt", "from the archive")}));
  ScratchDir outside(false);
  WriteFileText(outside / "victim.txt", kUsersText);
  fs::create_directories(opened.Out());
  fs::create_symlink(outside / "victim.txt", opened.Out("f.txt"));
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"f.txt"), RESULT_OK);
  EXPECT_FALSE(fs::is_symlink(opened.Out("f.txt")));
  EXPECT_EQ(ReadFileBytes(opened.Out("f.txt")).size(), 16u);
  EXPECT_EQ(ReadFileBytes(outside / "victim.txt"), Bytes(kUsersText.begin(), kUsersText.end()));
}

// A linked directory below the base is never walked through, for files and directories alike;
// nothing appears where it points.
TEST(Links, ALinkedDirectoryBelowTheBaseFailsTheEntry) {
  if (!kCanMakeLinks) GTEST_SKIP() << "not on Windows: making links takes a privilege";
  TestEntry directory = Stored("sub/inner/", "");
  OpenedArchive opened(BuildArchive({Stored("sub/f.txt", "x"), directory}));
  ScratchDir outside(false);
  fs::create_directories(opened.Out());
  fs::create_directory_symlink(outside.path(), opened.Out("sub"));
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"sub/f.txt"), RESULT_NO_FILE);
  EXPECT_EQ(opened.reader->failure.detail, "a directory on the way is a symbolic link");
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"sub/inner/"), RESULT_NO_FILE);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// The base directory itself may be a link: it is the caller's choice, not the archive's.
TEST(Links, TheBaseDirectoryMayBeALink) {
  if (!kCanMakeLinks) GTEST_SKIP() << "not on Windows: making links takes a privilege";
  ScratchDir real(false);
  ScratchDir dir;
  WriteFileBytes(dir / "archive.zip", BuildArchive({Stored("d/f.txt", "x")}).bytes);
  fs::create_directory_symlink(real.path(), dir / "base");
  auto reader = CreateReader();
  ASSERT_EQ(OpenArchive(*reader, U16(dir / "archive.zip"), U16(dir / "base")), RESULT_OK);
  EXPECT_EQ(ExtractEntry(*reader, 0, u"d/f.txt"), RESULT_OK);
  EXPECT_EQ(ReadFileBytes(real / "d/f.txt"), Bytes{'x'});
}

// An entry named like the archive, extracted next to it, would destroy what is being read.
TEST(Extraction, TheArchiveBeingReadIsNeverATarget) {
  ScratchDir dir;
  const Bytes archive = BuildArchive({Stored("archive.zip", "not an archive")}).bytes;
  WriteFileBytes(dir / "archive.zip", archive);
  auto reader = CreateReader();
  ASSERT_EQ(OpenArchive(*reader, U16(dir / "archive.zip"), U16(dir.path())), RESULT_OK);
  EXPECT_EQ(ExtractEntry(*reader, 0, u"archive.zip"), RESULT_NO_FILE);
  EXPECT_EQ(reader->failure.detail, "the target is the archive being read");
  EXPECT_EQ(ReadFileBytes(dir / "archive.zip"), archive);
  // Through another name for the same file (a hard link) as well.
  fs::create_hard_link(dir / "archive.zip", dir / "same.zip");
  EXPECT_EQ(ExtractEntry(*reader, 0, u"same.zip"), RESULT_NO_FILE);
  EXPECT_EQ(ReadFileBytes(dir / "archive.zip"), archive);
}

}  // namespace
}  // namespace quorvex
