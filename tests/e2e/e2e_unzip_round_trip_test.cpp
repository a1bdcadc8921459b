// What `quorvex zip` writes, `quorvex unzip` extracts: the sample files come back with their
// contents and modification times, exactly as Info-ZIP's unzip extracts them.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_unzip_support.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Zips in one folder and extracts in another that receives only the archive, so whatever appears
// there came out of simple1.zip. The first half stands without other tools; the second compares
// with Info-ZIP when it is installed.
TEST(UnzipRoundTrip, ZipThenUnzipGivesTheSourcesBack) {
  ScratchDir dir(false);
  fs::create_directories(dir / "zip");
  const fs::path examples = fs::path(QUORVEX_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "simple.jpg", dir / "zip/simple.jpg");
  fs::copy_file(examples / "simple.txt", dir / "zip/simple.txt");
  // The times must be set before zip runs, as that is when they are recorded. They differ between
  // the files, so a mix-up would show.
  SetModificationSeconds(dir / "zip/simple.jpg", 1'500'000'001);
  SetModificationSeconds(dir / "zip/simple.txt", 1'600'000'001);  // odd: DOS time cannot hold it
  const ProcessResult zipped = RunShell(QuorvexCommand("zip"), dir / "zip");
  ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;

  fs::create_directories(dir / "unzip");
  fs::copy_file(dir / "zip/simple1.zip", dir / "unzip/simple1.zip");
  const ProcessResult unzipped = RunShell(QuorvexCommand("-v unzip"), dir / "unzip");
  EXPECT_EQ(unzipped.exitStatus, 0) << unzipped.err;
  // Entries come in the order zip added them, each one queried before it is extracted.
  EXPECT_EQ(unzipped.out,
            "OpenReader(): RESULT_OK\n"
            "GetEntryInfo(-1): RESULT_OK\n"
            "GetEntryInfo(0): RESULT_OK\n"
            "ExtractEntry(0, \"znsimple.jpg\"): RESULT_OK\n"
            "GetEntryInfo(1): RESULT_OK\n"
            "ExtractEntry(1, \"znsimple.txt\"): RESULT_OK\n"
            "CloseArchive(): RESULT_OK\n");
  // Compared with the originals in examples, not the copies, so a source altered by zip would show
  // too.
  EXPECT_EQ(ReadFileBytes(dir / "unzip/znsimple.jpg"), ReadFileBytes(examples / "simple.jpg"));
  EXPECT_EQ(ReadFileBytes(dir / "unzip/znsimple.txt"), ReadFileBytes(examples / "simple.txt"));
  EXPECT_EQ(ModificationSeconds(dir / "unzip/znsimple.jpg"), 1'500'000'001);
  EXPECT_EQ(ModificationSeconds(dir / "unzip/znsimple.txt"), 1'600'000'001);

  if (!HaveProgram("unzip")) {
    // The skip ends the test here, but a failed check above still counts as a failure.
    GTEST_SKIP() << "'unzip' is not installed (Debian package unzip); compared with ours only";
  }
  const BothExtractions both = ExtractWithBoth(dir / "zip/simple1.zip", dir / "both");
  EXPECT_EQ(both.theirs.exitStatus, 0) << both.theirs.err;
  EXPECT_EQ(both.oursTree, both.theirsTree);
}

}  // namespace
}  // namespace quorvex
