// What the archive commands say when something is in the way, and the option habits they share
// with other archivers: each message names the cause (the system's reason, a split archive's
// part), counts take their right noun, -q leaves only errors, and -0..-9, -r and -j read as users
// of other tools expect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr const char* kSplitPart =
    "part of a split archive: join the parts first, or open the last part";

// The folder every case runs in:
//   one.txt, src/ (two files), good.zip (one.txt alone)
//   locked.zip and secret.txt (no permission to read), rodir/ (no permission to write), open/
//   (every permission), afile (a plain file),
//   dir.zip/ (a folder), notzip.txt, fifo
//   last.zip: good.zip whose end record says it is a later disk of a split archive
//   first.z01, cut.zip.001: not archives, named as the earlier parts of split archives
//   spanned.bin: starts with the marker of a split archive's first part
class Messages : public testing::Test {
 protected:
  void SetUp() override {
    // Cases run as another user reach the folder too.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    test::WriteFileText(dir / "one.txt", "one\n");
    fs::create_directories(dir / "src");
    test::WriteFileText(dir / "src/a.txt", "a");
    test::WriteFileText(dir / "src/b.txt", "b");
    ASSERT_EQ(Run("create -q good.zip one.txt").exitStatus, 0);
    fs::copy_file(dir / "good.zip", dir / "locked.zip");
    fs::permissions(dir / "locked.zip", fs::perms::none);
    test::WriteFileText(dir / "secret.txt", "secret");
    fs::permissions(dir / "secret.txt", fs::perms::none);
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    fs::create_directories(dir / "rodir");
    fs::permissions(dir / "rodir", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    test::WriteFileText(dir / "afile", "a file, not a folder");
    fs::create_directories(dir / "dir.zip");
    test::WriteFileText(dir / "notzip.txt", std::string(300, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

    Bytes last = test::ReadFileBytes(dir / "good.zip");
    const size_t end = last.size() - 22;
    ASSERT_EQ(test::Le32(last, end), 0x06054B50u);
    test::Patch16(last, end + test::field::kEndDisk, 2);  // this disk: the third
    test::WriteFileBytes(dir / "last.zip", last);
    test::WriteFileText(dir / "first.z01", std::string(300, 'y'));
    test::WriteFileText(dir / "cut.zip.001", std::string(300, 'z'));
    Bytes spanned = {0x50, 0x4B, 0x07, 0x08};
    const Bytes good = test::ReadFileBytes(dir / "good.zip");
    spanned.insert(spanned.end(), good.begin(), good.begin() + 40);  // a local header, cut off
    test::WriteFileBytes(dir / "spanned.bin", spanned);
  }

  test::ProcessResult Run(const std::string& arguments, const std::string& prefix = "") {
    return test::RunShell(prefix + test::QuorvexCommand() + " " + arguments + " </dev/null",
                          dir.path());
  }

  test::ScratchDir dir;
};

enum class As { kUs, kAnotherUser };

struct MessageCase {
  const char* what;
  const char* arguments;
  int exitStatus;
  const char* inOut;  // must appear on standard output ("": nothing is printed there)
  const char* inErr;  // must appear on standard error ("": nothing is printed there)
  As as = As::kUs;
};

class MessageTable : public Messages, public testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTable, NamesTheCause) {
  const MessageCase& c = GetParam();
  std::string prefix;
  if (c.as == As::kAnotherUser && ::geteuid() == 0) {
    // Permissions do not hold for root: the case runs as nobody.
    if (!test::HaveProgram("setpriv")) GTEST_SKIP() << "setpriv (util-linux) runs it as nobody";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const test::ProcessResult run = Run(c.arguments, prefix);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
  if (*c.inOut == '\0') {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
  }
  if (*c.inErr == '\0') {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
  }
  for (const std::string& printed : {run.out, run.err}) {
    EXPECT_EQ(printed.find(" 1 entries"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("(1 entries"), std::string::npos) << printed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTable,
    testing::Values(
        // Opening an archive.
        MessageCase{"Unreadable", "list locked.zip", 3, "",
                    "cannot open the archive: Permission denied", As::kAnotherUser},
        MessageCase{"Missing", "test missing.zip", 3, "",
                    "cannot open the archive: No such file or directory"},
        MessageCase{"Folder", "extract dir.zip -d out", 3, "",
                    "cannot open the archive: it is a folder"},
        MessageCase{"NotAnArchive", "list notzip.txt", 3, "", "not a ZIP archive: no end record"},
        // The last part is read with the others beside it; here they are not.
        MessageCase{"LastPartOfASplitArchive", "list last.zip", 3, "",
                    "last.z01\" of the split archive is missing"},
        MessageCase{"EarlierPartByItsName", "test first.z01", 3, "", kSplitPart},
        MessageCase{"NumberedPartByItsName", "list cut.zip.001", 3, "", kSplitPart},
        MessageCase{"FirstPartByItsMarker", "list spanned.bin", 3, "", kSplitPart},
        // Creating files.
        MessageCase{"ArchiveInAMissingFolder", "create -q no/such/x.zip one.txt", 3, "",
                    "x.zip\": No such file or directory"},
        MessageCase{"ArchiveOverAFolder", "create -q dir.zip one.txt", 3, "",
                    "dir.zip\": it is a folder"},
        MessageCase{"ArchiveInALockedFolder", "create -q rodir/x.zip one.txt", 3, "",
                    "x.zip\": Permission denied", As::kAnotherUser},
        MessageCase{"UnreadableSource", "create -q open/x.zip one.txt secret.txt", 1, "",
                    "secret.txt\": Permission denied", As::kAnotherUser},
        MessageCase{"ExtractIntoALockedFolder", "extract -q good.zip -d rodir", 1, "",
                    "the output file cannot be created: Permission denied", As::kAnotherUser},
        MessageCase{"ExtractBelowAFile", "extract -q good.zip -d afile", 1, "",
                    "the output file cannot be created: Not a directory"},
        // Counts.
        MessageCase{"CreateOneEntry", "create one.zip one.txt", 0,
                    "created one.zip: 1 entry, 4 bytes in", ""},
        MessageCase{"ListOneEntry", "list good.zip", 0, " 1 entry\n", ""},
        MessageCase{"TestOneEntry", "test good.zip", 0, "(1 entry)", ""},
        // -q: errors only. A source of a kind that is skipped is a warning.
        MessageCase{"QuietCreate", "create -q q.zip one.txt fifo", 0, "", ""},
        MessageCase{"QuietCreateStillSaysWhatFailed", "create -q q.zip one.txt missing", 1, "",
                    "missing: not found"},
        MessageCase{"QuietExtract", "extract -q good.zip -d q", 0, "", ""},
        MessageCase{"QuietTest", "test -q good.zip", 0, "", ""},
        // Option habits.
        MessageCase{"LevelNine", "create -9 l9.zip one.txt", 0, "created l9.zip", ""},
        MessageCase{"RecurseRunTogetherWithALevel", "create -r9 -q r9.zip src", 0, "", ""},
        MessageCase{"ZeroJobsIsOnePerCore", "extract -j 0 -q good.zip -d j0", 0, "", ""},
        MessageCase{"JobsWithoutANumber", "extract good.zip -j", 2, "",
                    "quorvex extract: -j needs a number of jobs (0: one per core)"},
        MessageCase{"JobsTakingTheArchiveName", "extract -j good.zip", 2, "",
                    "quorvex extract: -j takes a number of jobs from 0 (one per core) to 1024, "
                    "not 'good.zip'"},
        MessageCase{"LongJobsNotANumber", "create --jobs=many x.zip src", 2, "",
                    "--jobs takes a number of jobs"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.what; });

// -0..-9 are levels, -9 the highest there is (8): each makes the archive its -l level makes.
TEST_F(Messages, LevelFlagsMakeTheArchivesOfTheirLevels) {
  test::WriteFileBytes(dir / "src/text.txt", Bytes(200'000, 'q'));
  struct Pair {
    const char* flag;
    const char* level;
  };
  for (const Pair& pair :
       {Pair{"-9", "-l 8"}, Pair{"-0", "-l 0"}, Pair{"-r3", "-l 3"}, Pair{"-1", "-l 1"}}) {
    ASSERT_EQ(Run(std::string("create -q ") + pair.flag + " flag.zip src").exitStatus, 0);
    ASSERT_EQ(Run(std::string("create -q ") + pair.level + " level.zip src").exitStatus, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "flag.zip"), test::ReadFileBytes(dir / "level.zip"))
        << pair.flag << " against " << pair.level;
    fs::remove(dir / "flag.zip");
    fs::remove(dir / "level.zip");
  }
}

// With several jobs, entries finish in any order; -v lines and failures come in archive order.
TEST_F(Messages, VerboseLinesComeInArchiveOrderWithManyJobs) {
  fs::create_directories(dir / "many");
  // The first entry takes longest to extract, so the other jobs finish the rest before it.
  Bytes big;
  for (uint32_t i = 0; big.size() < (8u << 20); ++i) {
    const std::string line = std::to_string(i * 2654435761u) + "\n";
    big.insert(big.end(), line.begin(), line.end());
  }
  test::WriteFileBytes(dir / "many/00-big.txt", big);
  for (int i = 1; i < 40; ++i) {
    test::WriteFileText(dir / "many" / ("f" + std::to_string(100 + i) + ".txt"), "small");
  }
  ASSERT_EQ(Run("create -q -j 4 many.zip many").exitStatus, 0);
  const test::ProcessResult names = Run("list --names many.zip");
  ASSERT_EQ(names.exitStatus, 0);
  const test::ProcessResult extracted = Run("extract -v -j 4 many.zip -d out");
  ASSERT_EQ(extracted.exitStatus, 0) << extracted.err;
  std::string expected;
  size_t start = 0;
  for (size_t end; (end = names.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string name = names.out.substr(start, end - start);
    expected += (name.ends_with('/') ? "  creating: " : " inflating: ") + name + "\n";
  }
  EXPECT_EQ(extracted.out.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace quorvex
