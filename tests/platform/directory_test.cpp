// Directory against folders that someone else changes while it is open: a file created through it
// lands in the folder that was opened, never where a swapped-in link leads.
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "tests/support/os_support.h"
#include "tests/support/test_support.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

// Each test starts with the folder "a/b" made and opened below a Directory for the scratch folder.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = Directory::Open(dir.path());
    ASSERT_TRUE(base);
    Directory::Child child = Directory::Child::kNotDirectory;
    folder = base->OpenPath(fs::path("a/b"), child);
    ASSERT_TRUE(folder);
    ASSERT_EQ(child, Directory::Child::kOpened);
  }

  test::ScratchDir dir;  // removed after the folders below are let go
  std::optional<Directory> base;
  std::optional<Directory> folder;
};

// Creates the empty file `name` through `folder`, kept.
bool CreateThrough(const Directory& folder, const fs::path& name) {
  bool exists = false;
  std::optional<File> file = folder.CreateNew(name.native(), exists);
  if (!file) return false;
  folder.Keep(name.native());
  return file->Close();
}

#ifdef _WIN32

// Windows keeps every level from the base down open without sharing deletion: while the folder is
// open, neither it nor a folder above it can be moved or removed, so its path stays its own.
TEST_F(DirectoryTest, WhileAFolderIsOpenNoLevelOfItsPathCanBeMovedOrRemoved) {
  ASSERT_TRUE(CreateThrough(*folder, "f"));
  EXPECT_TRUE(fs::is_regular_file("a/b/f"));
  ASSERT_TRUE(fs::remove("a/b/f"));

  std::error_code error;
  fs::rename("a/b", "a/b-moved", error);
  EXPECT_TRUE(error) << "the folder itself was renamed";
  fs::rename("a", "a-moved", error);
  EXPECT_TRUE(error) << "the folder above it was renamed";
  EXPECT_FALSE(fs::remove("a/b", error));
  EXPECT_TRUE(fs::is_directory("a/b"));

  folder.reset();  // its levels are let go: the same moves now succeed
  fs::rename("a/b", "a/b-moved", error);
  EXPECT_FALSE(error) << error.message();
  fs::rename("a", "a-moved", error);
  EXPECT_FALSE(error) << error.message();
}

#else

// On POSIX the folder is the open descriptor itself: renaming a level above it and putting a link
// in its place changes nothing for files created through it, and opening the path anew refuses
// the link.
TEST_F(DirectoryTest, AFileLandsInTheOpenFolderAfterALevelAboveIsSwappedForALink) {
  fs::rename("a", "a-moved");
  fs::create_directories("elsewhere/b");
  fs::create_directory_symlink("elsewhere", "a");
  ASSERT_TRUE(CreateThrough(*folder, "f"));
  EXPECT_TRUE(fs::is_regular_file("a-moved/b/f"));
  EXPECT_FALSE(fs::exists("elsewhere/b/f"));

  Directory::Child child = Directory::Child::kOpened;
  EXPECT_FALSE(base->OpenPath(fs::path("a/b"), child));
  EXPECT_EQ(child, Directory::Child::kLink);
}

#endif

}  // namespace
}  // namespace quorvex::platform
