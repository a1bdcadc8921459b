// The archive commands on streams: entries' content on standard output (cat, extract -p).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunShell;
using test::ScratchDir;

std::string Program() {
  return "'" + test::QuorvexProgram().string() + "'";
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// a.txt, r.bin (random) and sub/n.txt in src/, and src.zip made of them (with its folder entries).
void MakeSources(const fs::path& root) {
  fs::create_directories(root / "src/sub");
  test::WriteFileText(root / "src/a.txt", "first\n");
  test::WriteFileBytes(root / "src/r.bin", test::RandomBytes(300000, 5));
  test::WriteFileText(root / "src/sub/n.txt", "nested\n");
  ASSERT_EQ(RunShell(Program() + " create -q src.zip src", root).exitStatus, 0);
}

struct OutputCase {
  std::string what;
  std::string arguments;           // after the program
  std::vector<std::string> files;  // below src/, whose content standard output holds in turn
};

class ContentToStandardOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ContentToStandardOutput, HoldsTheEntriesAndNothingElse) {
  ScratchDir scratch;
  MakeSources(scratch.path());
  const test::ProcessResult run = RunShell(Program() + " " + GetParam().arguments, scratch.path());
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string expected;
  for (const std::string& file : GetParam().files)
    expected += Text(test::ReadFileBytes(scratch / "src" / file));
  EXPECT_TRUE(run.out == expected) << run.out.size() << " bytes instead of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ContentToStandardOutput,
    testing::Values(
        OutputCase{"CatOne", "cat src.zip src/r.bin", {"r.bin"}},
        // Archive order, whatever the order of the names; folders give nothing.
        OutputCase{"CatAllFiles", "cat src.zip", {"a.txt", "r.bin", "sub/n.txt"}},
        OutputCase{"CatGlobs", "cat src.zip '*.txt'", {"a.txt", "sub/n.txt"}},
        OutputCase{
            "ExtractP", "extract -p src.zip src/sub/n.txt src/a.txt", {"a.txt", "sub/n.txt"}},
        OutputCase{"ExtractStdoutVerbose", "extract --stdout -v src.zip src/a.txt", {"a.txt"}}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.what; });

// A damaged entry is reported on standard error and fails the command; the others still come.
TEST(ContentToStandardOutputFaults, DamagedEntryIsReportedAndTheRestWritten) {
  ScratchDir scratch;
  test::TestEntry damaged, good;
  damaged.name = "bad.txt";
  damaged.content = Bytes(100, 'b');
  good.name = "good.txt";
  good.content = Bytes(50, 'g');
  test::TestArchive archive = test::BuildArchive({damaged, good});
  archive.bytes[archive.local[0] + 30 + damaged.name.size()] ^= 0x55;  // a stored byte
  test::WriteFileBytes(scratch / "d.zip", archive.bytes);
  const test::ProcessResult run = RunShell(Program() + " cat d.zip", scratch.path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("bad.txt"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("CRC"), std::string::npos) << run.err;
  // The damaged entry is one piece, which its check withholds.
  EXPECT_EQ(run.out, std::string(50, 'g'));

  const test::ProcessResult none = RunShell(Program() + " cat d.zip missing", scratch.path());
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no entry matches"), std::string::npos) << none.err;
  EXPECT_EQ(RunShell(Program() + " cat nothing.zip", scratch.path()).exitStatus, 3);
}

}  // namespace
}  // namespace quorvex
