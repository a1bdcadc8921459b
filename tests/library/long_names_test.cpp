// Names and paths past 260 bytes through the archive commands and the public API. The 260-unit
// buffers belong to the handle layer alone: below it names run to what the records hold and paths
// to what the file system takes, so a deep tree, a foreign archive with a long name and a deeply
// nested target folder all go through whole, never cut and never refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/quorvex.h"
#include "quorvex/writer.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunShell;
using test::ScratchDir;

std::string Program() {
  return "'" + test::QuorvexProgram().string() + "'";
}

// A relative path of exactly `length` bytes: components of `letter`, none longer than 201 bytes
// (every file system takes 255), joined by '/'.
std::string NestedName(size_t length, char letter) {
  constexpr size_t kComponent = 200;
  std::string name;
  while (length - name.size() > kComponent + 1)
    name += std::string(kComponent, letter) + "/";
  name += std::string(length - name.size(), letter);
  return name;
}

// Every file and folder below `root`, folders with a trailing '/', files with their bytes. The
// paths stay relative to the current folder, so that none of them passes what the system takes
// for one path, wherever the scratch folder lies.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).generic_string();
    if (item.is_directory()) {
      tree[name + "/"] = {};
    } else {
      tree[name] = test::ReadFileBytes(item.path());
    }
  }
  return tree;
}

// An empty file, random bytes that are stored and text that deflates, in `folder`.
void WriteFiles(const fs::path& folder) {
  fs::create_directories(folder);
  test::WriteFileBytes(folder / "empty", {});
  test::WriteFileBytes(folder / "random.bin", test::RandomBytes(4000, 17));
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "line " + std::to_string(i) + " of the deep file\n";
  test::WriteFileText(folder / "text.txt", text);
}

// The start of a program's message: in full, one that names every long entry runs to megabytes.
std::string Start(const std::string& message) {
  return message.substr(0, 600);
}

// The length of the files' paths below src/, about.
class CliLongTree : public testing::TestWithParam<size_t> {};

TEST_P(CliLongTree, GoesThroughCreateListTestAndExtract) {
  ScratchDir scratch;
  const fs::path deep = fs::path("src") / NestedName(GetParam(), 'a');
  WriteFiles(deep);
  WriteFiles(deep.parent_path());  // a second level, so that a folder entry lies between files
  const std::map<std::string, Bytes> tree = Tree("src");

  const auto created = RunShell(Program() + " create -q long.zip src", scratch.path());
  ASSERT_EQ(created.exitStatus, 0) << Start(created.err);
  EXPECT_EQ(Start(created.err), "");
  const auto listed = RunShell(Program() + " list long.zip", scratch.path());
  EXPECT_EQ(listed.exitStatus, 0) << Start(listed.err);
  for (const auto& [name, bytes] : tree)
    EXPECT_NE(listed.out.find("  src/" + name + "\n"), std::string::npos) << name.size();
  const auto tested = RunShell(Program() + " test -q long.zip", scratch.path());
  EXPECT_EQ(tested.exitStatus, 0) << Start(tested.err);
  const auto extracted = RunShell(Program() + " extract -q long.zip -d out", scratch.path());
  EXPECT_EQ(extracted.exitStatus, 0) << Start(extracted.err);
  ASSERT_TRUE(fs::is_directory("out/src"));
  EXPECT_EQ(Tree("out/src"), tree);
}

INSTANTIATE_TEST_SUITE_P(Lengths, CliLongTree, testing::Values(300, 1000, 4000));

// Python's zipfile writes a 302-byte name as it stands; the commands and the Reader take it whole.
TEST(CliLongNames, PythonArchiveWithANameOf302Bytes) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "'python3' is not installed";
  ScratchDir scratch;
  const std::string name = "d/" + NestedName(296, 'p') + ".txt";
  ASSERT_EQ(name.size(), 302u);
  const std::string content(3000, 'z');
  const auto made = RunShell(
      "python3 -c 'import sys, zipfile\n"
      "with zipfile.ZipFile(\"py.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr(sys.argv[1], b\"z\" * 3000)' " +
          name,
      scratch.path());
  ASSERT_EQ(made.exitStatus, 0) << made.err;

  const auto listed = RunShell(Program() + " list py.zip", scratch.path());
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_NE(listed.out.find("  " + name + "\n"), std::string::npos) << listed.out;
  const auto extracted = RunShell(Program() + " extract -q py.zip -d out", scratch.path());
  EXPECT_EQ(extracted.exitStatus, 0) << extracted.err;
  EXPECT_EQ(Tree("out"), (std::map<std::string, Bytes>{
                             {"d/", {}},
                             {"d/" + NestedName(200, 'p') + "/", {}},
                             {name, Bytes(content.begin(), content.end())},
                         }));

  Reader reader;
  ASSERT_TRUE(reader.Open("py.zip"));
  Entry entry;
  const Status described = reader.GetEntry(0, entry);
  ASSERT_TRUE(described) << described.ToString();
  EXPECT_EQ(entry.name.size(), 302u);
  EXPECT_EQ(entry.name, name);
  EXPECT_EQ(entry.size, content.size());
}

// The folder given to extract is used as it stands, however long its absolute path.
TEST(CliLongNames, ExtractBelowAFolderWhoseAbsolutePathHas3000Bytes) {
  ScratchDir scratch;
  WriteFiles("src");
  fs::path target = scratch.path();
  while (target.string().size() < 3000)
    target /= std::string(200, 't');
  fs::create_directories(target);
  ASSERT_EQ(RunShell(Program() + " create -q small.zip src", scratch.path()).exitStatus, 0);

  const auto extracted =
      RunShell(Program() + " extract -q small.zip -d '" + target.string() + "'", scratch.path());
  EXPECT_EQ(extracted.exitStatus, 0) << extracted.err;
  ASSERT_TRUE(fs::is_directory(target / "src"));
  EXPECT_EQ(Tree(target / "src"), Tree("src"));
}

// The Writer takes a 1,000-byte name and a source (and an archive) whose path passes 260 bytes;
// the Reader gives the name back and extracts the entry under it.
TEST(LibraryLongNames, ThousandByteNamesAndLongPathsRoundTrip) {
  ScratchDir scratch;
  const fs::path folder = scratch / NestedName(400, 'f');
  fs::create_directories(folder);
  ASSERT_GT(folder.string().size(), 260u);
  const Bytes content = test::RandomBytes(5000, 23);
  test::WriteFileBytes(folder / "source.bin", content);
  const std::string fromFile = NestedName(1000, 'n');
  const std::string fromBytes = NestedName(1000, 'm');
  const std::string text = "held in memory";

  Writer writer;
  Status status = writer.Create(folder / "long.zip");
  ASSERT_TRUE(status) << status.ToString();
  status = writer.AddFile(fromFile, folder / "source.bin");
  EXPECT_TRUE(status) << status.ToString();
  status = writer.AddBytes(fromBytes, std::as_bytes(std::span(text)));
  EXPECT_TRUE(status) << status.ToString();
  status = writer.AddFile("short.bin", folder / "source.bin");  // the long path alone
  EXPECT_TRUE(status) << status.ToString();
  status = writer.Close();
  ASSERT_TRUE(status) << status.ToString();

  Reader reader;
  status = reader.Open(folder / "long.zip");
  ASSERT_TRUE(status) << status.ToString();
  const std::vector<std::pair<std::string, Bytes>> expected = {
      {fromFile, content}, {fromBytes, Bytes(text.begin(), text.end())}, {"short.bin", content}};
  ASSERT_EQ(reader.EntryCount(), expected.size());
  for (uint64_t i = 0; i < expected.size(); ++i) {
    Entry entry;
    status = reader.GetEntry(i, entry);
    ASSERT_TRUE(status) << status.ToString();
    EXPECT_EQ(entry.name, expected[i].first);
    EXPECT_EQ(entry.size, expected[i].second.size());
  }
  status = reader.ExtractAll("out");
  EXPECT_TRUE(status) << status.ToString();
  for (const auto& [name, bytes] : expected)
    EXPECT_EQ(test::ReadFileBytes(fs::path("out") / name), bytes) << name.size();
}

}  // namespace
}  // namespace quorvex
