// The public TreeWalk: what a walk plans from one small tree (exclusions, no recursion, links
// followed or stored, a link loop, a pipe, a missing path, names given twice) as a table; the
// archive and the writer's scratch files left out while a writer works beside the walk; and
// Writer::AddTree on the same walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvex/quorvex.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// t/a.txt, t/b.o, t/sub/{c.txt,d.o}, t/links/{file -> ../a.txt, none -> missing, up -> .} and
// t/odd/fifo, a named pipe.
void MakeTree() {
  fs::create_directories("t/sub");
  fs::create_directories("t/links");
  fs::create_directories("t/odd");
  test::WriteFileText("t/a.txt", "aaa");
  test::WriteFileText("t/b.o", "bb");
  test::WriteFileText("t/sub/c.txt", "c");
  test::WriteFileText("t/sub/d.o", "dddd");
  fs::create_symlink("../a.txt", "t/links/file");
  fs::create_symlink("missing", "t/links/none");
  fs::create_symlink(".", "t/links/up");
  ASSERT_EQ(::mkfifo("t/odd/fifo", 0600), 0);
}

// What a walk planned, one line per entry: "name/" a folder, "name@" a link, "name=size" a file;
// and one line per notice: "name: why".
struct Walked {
  std::vector<std::string> entries;
  std::vector<std::string> notices;
};

Walked Walk(WalkOptions options, const std::vector<std::string>& paths) {
  Walked walked;
  options.notice = [&](const WalkNotice& notice) {
    const bool missing = notice.problem == WalkProblem::kNotFound;
    EXPECT_EQ(missing, notice.why == "not found") << notice.why;
    walked.notices.push_back(std::string(notice.name) + ": " + std::string(notice.why));
  };
  TreeWalk walk(std::move(options));
  for (const std::string& path : paths)
    walk.Add(path);
  Source source;
  uint64_t size = 0;
  while (walk.Next(source, &size)) {
    EXPECT_FALSE(source.directory && source.symlink) << source.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(source.path))) << source.path;
    walked.entries.push_back(source.name + (source.directory ? "/"
                                            : source.symlink ? "@"
                                                             : "=" + std::to_string(size)));
  }
  return walked;
}

struct WalkCase {
  std::string what;
  std::vector<std::string> paths;
  std::vector<std::string> excludes;
  bool recurse = true;
  bool followLinks = false;
  std::vector<std::string> entries;
  std::vector<std::string> notices;
};

class TreeWalkPlan : public testing::TestWithParam<WalkCase> {};

TEST_P(TreeWalkPlan, EntriesInOrderAndNotices) {
  ScratchDir scratch;
  MakeTree();
  const WalkCase& c = GetParam();
  WalkOptions options;
  options.excludes = c.excludes;
  options.recurse = c.recurse;
  options.followLinks = c.followLinks;
  const Walked walked = Walk(options, c.paths);
  EXPECT_EQ(walked.entries, c.entries);
  EXPECT_EQ(walked.notices, c.notices);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TreeWalkPlan,
    testing::Values(
        // Folders before their contents, children by name; the pipe and the links' problems.
        WalkCase{"WholeFollowingLinks",
                 {"t"},
                 {},
                 true,
                 true,
                 {"t/", "t/a.txt=3", "t/b.o=2", "t/links/", "t/links/file=3", "t/links/up/",
                  "t/odd/", "t/sub/", "t/sub/c.txt=1", "t/sub/d.o=4"},
                 {"t/links/none: a link to nothing", "t/links/up: a link back to a folder above it",
                  "t/odd/fifo: not a regular file"}},
        // "?.o" matches last components only, "t/l*" a whole name only; a folder goes with its
        // contents.
        WalkCase{"Excluded",
                 {"t"},
                 {"?.o", "t/l*", "odd"},
                 true,
                 false,
                 {"t/", "t/a.txt=3", "t/sub/", "t/sub/c.txt=1"},
                 {}},
        WalkCase{"NoRecurse", {"t", "t/sub/c.txt"}, {}, false, false, {"t/", "t/sub/c.txt=1"}, {}},
        // By default links are links, whatever they point at.
        WalkCase{"LinksAsLinks",
                 {"t/links"},
                 {},
                 true,
                 false,
                 {"t/links/", "t/links/file@", "t/links/none@", "t/links/up@"},
                 {}},
        // A link named on its own is treated like one met in a folder.
        WalkCase{"LinkGivenStored", {"t/links/file"}, {}, true, false, {"t/links/file@"}, {}},
        WalkCase{"LinkGivenFollowed", {"t/links/file"}, {}, true, true, {"t/links/file=3"}, {}},
        WalkCase{"MissingAmongOthers",
                 {"nowhere", "t/sub/c.txt"},
                 {},
                 true,
                 false,
                 {"t/sub/c.txt=1"},
                 {"nowhere: not found"}},
        // Names from the paths' components; the same name from two paths is planned once.
        WalkCase{"NamesGivenTwice",
                 {"./t/sub", "t/odd/../sub/c.txt", "t/sub/"},
                 {},
                 true,
                 false,
                 {"t/sub/", "t/sub/c.txt=1", "t/sub/d.o=4"},
                 {}},
        // "." is the folder's contents at the top, without an entry of its own.
        WalkCase{"DotIsTheTop",
                 {"."},
                 {"links", "odd", "t/sub"},
                 true,
                 false,
                 {"t/", "t/a.txt=3", "t/b.o=2"},
                 {}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return info.param.what; });

// In name order the whole walk is sorted by the stored names, whatever order the paths came in:
// "t/a.txt" before "t/links/", and "t/b.o" ('.' is 0x2E) before "t/b/" ('/' is 0x2F).
TEST(TreeWalkPlan, NameOrderSortsTheStoredNames) {
  ScratchDir scratch;
  MakeTree();
  fs::create_directories("t/b");
  test::WriteFileText("t/b/x", "x");
  WalkOptions options;
  options.nameOrder = true;
  options.excludes = {"odd", "links", "sub"};
  EXPECT_EQ(Walk(options, {"t/b", "t"}).entries,
            (std::vector<std::string>{"t/", "t/a.txt=3", "t/b.o=2", "t/b/", "t/b/x=1"}));
}

std::vector<std::string> NamesIn(const fs::path& archive) {
  Reader reader;
  EXPECT_TRUE(reader.Open(archive));
  std::vector<std::string> names;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    EXPECT_TRUE(reader.GetEntry(i, entry));
    names.push_back(entry.name);
  }
  return names;
}

// The walk runs while the jobs compress: the writer's temporary archive lies in the walked folder
// and is left out, with the archive it replaces; a file of its shape that was there before the
// walk is a source.
TEST(TreeWalkBesideAWriter, ArchiveAndScratchFilesLeftOut) {
  ScratchDir scratch;
  fs::create_directories("w/sub");
  for (int i = 0; i < 10; ++i)
    test::WriteFileBytes("w/sub/f" + std::to_string(i), test::RandomBytes(20000 * i, i));
  test::WriteFileText("w/.self.zip.0123456789ab.tmp", "mine");
  std::vector<std::string> expected = {"w/", "w/.self.zip.0123456789ab.tmp", "w/sub/"};
  for (int i = 0; i < 10; ++i)
    expected.push_back("w/sub/f" + std::to_string(i));

  // The first run makes the archive, the second replaces it.
  for (const unsigned jobs : {1u, 3u}) {
    WalkOptions options;
    options.archive = "w/self.zip";
    TreeWalk walk(options);
    walk.Add("w");
    Writer writer;
    ASSERT_TRUE(writer.Create("w/self.zip"));
    for (const Status& status :
         writer.AddAll([&](Source& source) { return walk.Next(source); }, jobs)) {
      EXPECT_TRUE(status) << status.ToString();
    }
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(NamesIn("w/self.zip"), expected) << jobs << " jobs";
  }

  // AddTree walks after its Create made the temporary archive, and leaves that out as well.
  Writer writer;
  ASSERT_TRUE(writer.Create("w/self.zip"));
  const Status added = writer.AddTree("w", "w");
  ASSERT_TRUE(added) << added.ToString();
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(NamesIn("w/self.zip"), expected);
}

// AddTree stores links as links (one to nothing and one back up too), as their own mode word.
TEST(TreeWalkAddTree, StoresLinksAsLinks) {
  ScratchDir scratch;
  MakeTree();
  Writer writer;
  ASSERT_TRUE(writer.Create("links.zip"));
  const Status added = writer.AddTree("top", "t/links");
  ASSERT_TRUE(added) << added.ToString();
  ASSERT_TRUE(writer.Close());
  Reader reader;
  ASSERT_TRUE(reader.Open("links.zip"));
  std::vector<std::string> links;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    std::vector<std::byte> target;
    ASSERT_TRUE(reader.GetEntry(i, entry));
    if ((entry.unixMode & 0170000) != 0120000) continue;
    ASSERT_TRUE(reader.ExtractToMemory(i, target));
    links.push_back(entry.name + " -> " +
                    std::string(reinterpret_cast<const char*>(target.data()), target.size()));
  }
  EXPECT_EQ(links, (std::vector<std::string>{"top/file -> ../a.txt", "top/none -> missing",
                                             "top/up -> ."}));
}

// Following links, AddTree skips what an archive does not hold, and refuses a tree it cannot
// walk whole (a link to nothing, a link back up) before adding any of it.
TEST(TreeWalkAddTree, FollowingSkipsOddKindsAndRefusesALoop) {
  ScratchDir scratch;
  MakeTree();
  Options options;
  options.followLinks = true;
  Writer writer;
  ASSERT_TRUE(writer.Create("tree.zip", options));
  const Status dangling = writer.AddTree("again", "t/links");
  EXPECT_EQ(dangling.result(), Result::kNoFile);
  EXPECT_NE(dangling.message().find("\"again/none\": a link to nothing"), std::string::npos)
      << dangling.message();
  fs::remove("t/links/none");
  fs::remove("t/links/up");
  const Status added = writer.AddTree("top/", "t/links");
  ASSERT_TRUE(added) << added.ToString();
  ASSERT_TRUE(writer.AddTree("", "t/odd"));
  EXPECT_EQ(writer.EntryCount(), 2u);

  fs::create_symlink(".", "t/links/up");
  const Status looped = writer.AddTree("again", "t/links");
  EXPECT_EQ(looped.result(), Result::kNoFile);
  EXPECT_NE(looped.message().find("\"again/up\": a link back to a folder above it"),
            std::string::npos)
      << looped.message();
  EXPECT_EQ(writer.EntryCount(), 2u);
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(NamesIn("tree.zip"), (std::vector<std::string>{"top/", "top/file"}));
}

}  // namespace
}  // namespace quorvex
