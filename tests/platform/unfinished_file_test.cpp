// UnfinishedFile: a file takes its name only when placed, whichever way it was made (unnamed, or
// under a temporary name); until then the folder holds nothing new (unnamed) or only the
// temporary name, a discarded file leaves nothing, a new file never takes a name that appeared
// meanwhile, and a replacement swaps the old file out in one step.
#include "platform/unfinished_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "tests/support/test_support.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Write(UnfinishedFile& file, const std::string& text) {
  ASSERT_TRUE(file.file().Write(text.data(), static_cast<uint32_t>(text.size())).ok);
}

std::string NamingName(const testing::TestParamInfo<UnfinishedFile::Naming>& info) {
  return info.param == UnfinishedFile::Naming::kNamed ? "Named" : "UnnamedWhereAble";
}

class UnfinishedFileBeside : public ::testing::TestWithParam<UnfinishedFile::Naming> {};

TEST_P(UnfinishedFileBeside, ReplacesOnlyWhenPlacedAndLeavesNothingWhenDiscarded) {
  test::ScratchDir dir;
  test::WriteFileText(dir / "target", "old");
  const bool named = GetParam() == UnfinishedFile::Naming::kNamed;
  {
    std::optional<UnfinishedFile> file =
        UnfinishedFile::Beside(dir / "target", UnfinishedFile::Target::kReplace, GetParam());
    ASSERT_TRUE(file);
    Write(*file, "new bytes");
    // Unnamed, the folder shows nothing new; named, only the temporary file.
    EXPECT_EQ(Names(dir.path()).size(), file->Unnamed() ? 1u : 2u);
    EXPECT_EQ(file->TemporaryPath().empty(), file->Unnamed());
    if (named) {
      EXPECT_FALSE(file->Unnamed());
    }
    std::optional<File> reading = file->OpenForReading();
    ASSERT_TRUE(reading);
    char back[16] = {};
    EXPECT_EQ(reading->Read(back, sizeof back).count, 9u);
    EXPECT_EQ(std::string(back), "new bytes");
    EXPECT_EQ(test::ReadFileBytes(dir / "target"), Bytes({'o', 'l', 'd'}));
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"}) << "discarded";
  std::optional<UnfinishedFile> file =
      UnfinishedFile::Beside(dir / "target", UnfinishedFile::Target::kReplace, GetParam());
  ASSERT_TRUE(file);
  Write(*file, "new");
  EXPECT_EQ(file->Place(), UnfinishedFile::Placed::kPlaced);
  EXPECT_EQ(test::ReadFileBytes(dir / "target"), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
}

INSTANTIATE_TEST_SUITE_P(Namings, UnfinishedFileBeside,
                         ::testing::Values(UnfinishedFile::Naming::kUnnamedWhereAble,
                                           UnfinishedFile::Naming::kNamed),
                         NamingName);

class UnfinishedFileInFolder : public ::testing::TestWithParam<UnfinishedFile::Naming> {};

// A new file placed where something appeared meanwhile does not take its place until asked to
// replace it (an unnamed one); one made under its own name finds the name taken at once, and
// goes again when discarded.
TEST_P(UnfinishedFileInFolder, NewFileNeverTakesATakenNameUnasked) {
  test::ScratchDir dir;
  std::optional<Directory> folder = Directory::Open(dir.path());
  ASSERT_TRUE(folder);
  const Directory::Name late = fs::path("late").native();
  bool exists = false;
  std::optional<UnfinishedFile> file =
      folder->CreateUnfinished(late, UnfinishedFile::Target::kNew, exists, GetParam());
  ASSERT_TRUE(file);
  EXPECT_FALSE(exists);
  Write(*file, "mine");
  if (!file->Unnamed()) {
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"late"});
    file->Discard();
    EXPECT_TRUE(Names(dir.path()).empty());
    file = folder->CreateUnfinished(late, UnfinishedFile::Target::kNew, exists, GetParam());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Place(), UnfinishedFile::Placed::kPlaced);
    EXPECT_FALSE(folder->CreateUnfinished(late, UnfinishedFile::Target::kNew, exists, GetParam()));
    EXPECT_TRUE(exists);
    return;
  }
  test::WriteFileText(dir / "late", "someone else's");
  EXPECT_EQ(file->Place(), UnfinishedFile::Placed::kExists);
  EXPECT_EQ(test::ReadFileBytes(dir / "late").size(), 14u);
  EXPECT_EQ(file->Place(true), UnfinishedFile::Placed::kPlaced);
  EXPECT_EQ(test::ReadFileBytes(dir / "late"), Bytes({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"late"});
}

// A replacement made in a folder: the old file stands whole until the new one takes its place.
TEST_P(UnfinishedFileInFolder, ReplacementSwapsInOneStep) {
  test::ScratchDir dir;
  test::WriteFileText(dir / "kept", "old");
  std::optional<Directory> folder = Directory::Open(dir.path());
  ASSERT_TRUE(folder);
  bool exists = false;
  std::optional<UnfinishedFile> file = folder->CreateUnfinished(
      fs::path("kept").native(), UnfinishedFile::Target::kReplace, exists, GetParam());
  ASSERT_TRUE(file);
  Write(*file, "newer");
  EXPECT_EQ(test::ReadFileBytes(dir / "kept"), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(file->Place(), UnfinishedFile::Placed::kPlaced);
  EXPECT_EQ(test::ReadFileBytes(dir / "kept"), Bytes({'n', 'e', 'w', 'e', 'r'}));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"kept"});
}

INSTANTIATE_TEST_SUITE_P(Namings, UnfinishedFileInFolder,
                         ::testing::Values(UnfinishedFile::Naming::kUnnamedWhereAble,
                                           UnfinishedFile::Naming::kNamed),
                         NamingName);

}  // namespace
}  // namespace quorvex::platform
