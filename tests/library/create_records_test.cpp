// What an archive records beyond names and data: entry and archive comments (with the UTF-8 flag
// a non-ASCII comment sets), a link's own time and mode, and reproducible archives: two trees
// that differ in times, permissions the umask gave, creation order and the order of the paths
// given give the same bytes at any number of jobs; and what `create` refuses to replace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvex/quorvex.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunShell;
using test::ScratchDir;

int64_t Seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

TEST(WriterComments, EntryAndArchiveCommentsReadBack) {
  ScratchDir scratch;
  test::WriteFileText("a.txt", "aaa");
  {
    Writer writer;
    ASSERT_TRUE(writer.Create("c.zip"));
    ASSERT_TRUE(writer.Add(Source{"a.txt", "a.txt", false, false}, "plain words"));
    // An ASCII name with a non-ASCII comment: the flag says the comment is UTF-8.
    ASSERT_TRUE(writer.Add(Source{"dir", "", true, false}, "caf\xc3\xa9"));
    ASSERT_TRUE(writer.AddBytes("none.txt", {}));
    EXPECT_EQ(writer.Add(Source{"b", "a.txt", false, false}, std::string(70000, 'c')).result(),
              Result::kBadArguments);
    EXPECT_EQ(writer.SetComment(std::string("x PK\x05\x06 y", 8)).result(), Result::kBadArguments);
    ASSERT_TRUE(writer.SetComment("the archive's own"));
    ASSERT_TRUE(writer.Close());
  }
  Reader reader;
  ASSERT_TRUE(reader.Open("c.zip"));
  EXPECT_EQ(reader.Comment(), "the archive's own");
  std::vector<std::string> comments;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    ASSERT_TRUE(reader.GetEntry(i, entry));
    comments.push_back(entry.name + ": " + entry.comment);
  }
  EXPECT_EQ(comments,
            (std::vector<std::string>{"a.txt: plain words", "dir/: caf\xc3\xa9", "none.txt: "}));
  ASSERT_TRUE(reader.Test(0));
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  const test::ProcessResult read = RunShell(
      "python3 -c 'import zipfile; z = zipfile.ZipFile(\"c.zip\"); print(z.comment); "
      "print([(i.filename, i.comment.decode(), bool(i.flag_bits & 0x800)) for i in z.infolist()])'",
      scratch.path());
  EXPECT_EQ(read.out,
            "b\"the archive's own\"\n[('a.txt', 'plain words', False), ('dir/', 'caf\xc3\xa9', "
            "True), ('none.txt', '', False)]\n")
      << read.err;
}

// A link is stored with its own modification time and mode word (lstat's), not the time it was
// added nor its target's.
TEST(WriterLinks, LinkRecordsItsOwnTime) {
  ScratchDir scratch;
  fs::create_directory("t");
  test::WriteFileText("t/target", "x");
  fs::create_symlink("target", "t/link");
  ASSERT_EQ(RunShell("touch -h -d @1600000000 t/link", scratch.path()).exitStatus, 0);
  {
    Writer writer;
    ASSERT_TRUE(writer.Create("l.zip"));
    ASSERT_TRUE(writer.AddTree("t", "t"));
    ASSERT_TRUE(writer.Close());
  }
  Reader reader;
  ASSERT_TRUE(reader.Open("l.zip"));
  Entry entry;
  ASSERT_TRUE(reader.GetEntry(1, entry));
  ASSERT_EQ(entry.name, "t/link");
  EXPECT_EQ(entry.unixMode, 0120777u);
  EXPECT_EQ(Seconds(entry.modified), 1600000000);
}

// One tree built twice: files made in another order, other permissions, times far apart (all
// after the epoch), the paths given in another order, and another number of jobs.
void MakeTree(const fs::path& root, bool second) {
  const std::vector<std::string> files = {"tree/a.txt", "tree/b/c.txt", "tree/run.sh", "tree/b.o",
                                          "tree/z/deep/n.txt"};
  fs::create_directories(root / "tree/b");
  fs::create_directories(root / "tree/z/deep");
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string& name = files[second ? files.size() - 1 - k : k];
    test::WriteFileBytes(root / name, test::RandomBytes(3000 + name.size() * 100, 7));
    ::chmod((root / name).c_str(), second ? 0644 : 0664);
  }
  ::chmod((root / "tree/run.sh").c_str(), second ? 0700 : 0775);
  ::chmod((root / "tree/b").c_str(), second ? 0700 : 0775);
  fs::create_symlink("../a.txt", root / "tree/b/link");
  const std::string when = second ? "@1900000000" : "@1800000000";
  ASSERT_EQ(RunShell("find tree -exec touch -h -d " + when + " {} +", root).exitStatus, 0);
}

TEST(CliReproducible, SameTreeSameBytes) {
  ScratchDir scratch;
  fs::create_directories(scratch / "one");
  fs::create_directories(scratch / "two");
  MakeTree(scratch / "one", false);
  MakeTree(scratch / "two", true);
  const std::string program = test::QuorvexCommand();
  // 2023-11-14T22:13:20Z is 1700000000 seconds after 1970.
  const test::ProcessResult first =
      RunShell("SOURCE_DATE_EPOCH=1700000000 " + program + " create -q -j 1 --reproducible " +
                   "--comment 'release 1' ../one.zip tree",
               scratch / "one");
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  const test::ProcessResult second =
      // --reproducible drops access times, even ones asked for.
      RunShell(program +
                   " create -q -j 4 --reproducible --access-time --mtime 2023-11-14T22:13:20Z " +
                   "--comment='release 1' ../two.zip tree/z tree",
               scratch / "two");
  ASSERT_EQ(second.exitStatus, 0) << second.err;
  const Bytes one = test::ReadFileBytes(scratch / "one.zip");
  EXPECT_TRUE(one == test::ReadFileBytes(scratch / "two.zip"));

  Reader reader;
  ASSERT_TRUE(reader.Open(scratch / "one.zip"));
  EXPECT_EQ(reader.Comment(), "release 1");
  std::vector<std::string> seen;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    ASSERT_TRUE(reader.GetEntry(i, entry));
    EXPECT_EQ(Seconds(entry.modified), 1700000000) << entry.name;
    char mode[16];
    std::snprintf(mode, sizeof mode, " %o", entry.unixMode);
    seen.push_back(entry.name + mode);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "tree/ 40755", "tree/a.txt 100644", "tree/b.o 100644", "tree/b/ 40755",
                      "tree/b/c.txt 100644", "tree/b/link 120777", "tree/run.sh 100755",
                      "tree/z/ 40755", "tree/z/deep/ 40755", "tree/z/deep/n.txt 100644"}));

  // Without the epoch, the times are the files' own: the two trees give two archives.
  ASSERT_EQ(
      RunShell(program + " create -q --reproducible ../late.zip tree", scratch / "two").exitStatus,
      0);
  EXPECT_FALSE(test::ReadFileBytes(scratch / "late.zip") == one);
}

// What `create` will not replace: a file that is not a ZIP archive (unless forced), and anything
// at all when no source could be added.
TEST(CliCreate, KeepsWhatItShouldNotReplace) {
  ScratchDir scratch;
  test::WriteFileText("a.txt", "aaa");
  test::WriteFileText("notes.txt", "my notes");
  const std::string program = test::QuorvexCommand();
  const test::ProcessResult refused =
      RunShell(program + " create -q notes.txt a.txt", scratch.path());
  EXPECT_EQ(refused.exitStatus, 3);
  EXPECT_EQ(test::ReadFileBytes("notes.txt").size(), 8u);

  ASSERT_EQ(RunShell(program + " create -q a.zip a.txt", scratch.path()).exitStatus, 0);
  const Bytes archive = test::ReadFileBytes("a.zip");
  const test::ProcessResult nothing =
      RunShell(program + " create -q a.zip missing other -x a.txt a.txt", scratch.path());
  EXPECT_EQ(nothing.exitStatus, 1) << nothing.err;
  EXPECT_TRUE(test::ReadFileBytes("a.zip") == archive);
  EXPECT_EQ(RunShell(program + " create -q nothing.zip missing", scratch.path()).exitStatus, 1);
  EXPECT_FALSE(fs::exists("nothing.zip"));

  ASSERT_EQ(RunShell(program + " create -q --force notes.txt a.txt", scratch.path()).exitStatus, 0);
  Reader reader;
  EXPECT_TRUE(reader.Open("notes.txt"));
  EXPECT_EQ(reader.EntryCount(), 1u);
}

}  // namespace
}  // namespace quorvex
