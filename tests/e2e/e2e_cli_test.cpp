// The quorvex program as users run it: commands, exit status, messages, and the archive that
// other tools read.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Each test builds its command line here and hands it to the shell, with a fresh scratch folder as
// the working directory, so the relative names zip and unzip use resolve there. The quotes keep a
// program path with spaces as one word. The arguments stay unquoted for the shell to split: "zip
// extra" reaches the program as two arguments.
std::string Quorvex(const std::string& arguments) {
  return "'" + test::QuorvexProgram().string() + "' " + arguments;
}

TEST(CommandLine, ZipWithNoSourcesWritesTheBareEndRecordAndNamesBothFailures) {
  test::ScratchDir dir;
  const test::ProcessResult run = test::RunShell(Quorvex("zip"), dir.path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err,
            "quorvex: AddEntry(\"znsimple.jpg\", \"simple.jpg\"): RESULT_NO_FILE\n"
            "quorvex: AddEntry(\"znsimple.txt\", \"simple.txt\"): RESULT_NO_FILE\n");
  EXPECT_EQ(run.out, "");
  // A ZIP end of central directory record without a comment is 22 bytes long. Its signature
  // 0x06054B50 is stored low byte first, and with no entries the counts, directory size, offset
  // and comment length are all zero.
  test::Bytes expected(22, 0);
  expected[0] = 0x50, expected[1] = 0x4B, expected[2] = 0x05, expected[3] = 0x06;
  EXPECT_EQ(test::ReadFileBytes(dir / "simple1.zip"), expected);

  if (test::HaveProgram("unzip")) {
    // Info-ZIP's unzip says "zipfile is empty" and exits 1 for an archive with no entries, which
    // is its verdict on emptiness, not on the format; a damaged archive would exit 3 or 9.
    const test::ProcessResult list = test::RunShell("unzip -l simple1.zip", dir.path());
    EXPECT_EQ(list.exitStatus, 1) << list.out << list.err;
    EXPECT_NE(list.err.find("zipfile is empty"), std::string::npos) << list.err;
  }
  if (test::HaveProgram("python3")) {
    // testzip() returns None when no entry is bad, and a failed assert makes Python exit with a
    // nonzero status, so both the format and the count are checked.
    const test::ProcessResult python = test::RunShell(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('simple1.zip'); "
        "assert z.testzip() is None; print(len(z.infolist()))\"",
        dir.path());
    EXPECT_EQ(python.exitStatus, 0) << python.err;
    EXPECT_EQ(python.out, "0\n");
  }
}

TEST(CommandLine, VerboseListsEveryOperation) {
  test::ScratchDir dir;
  // Same empty folder as above, but with the option the results go to standard output, successes
  // included. The exact match also fixes the order: the second entry is tried after the first
  // fails, and the archive is still closed.
  const test::ProcessResult run = test::RunShell(Quorvex("--verbose zip"), dir.path());
  EXPECT_EQ(run.out,
            "CreateWriter(): RESULT_OK\n"
            "AddEntry(\"znsimple.jpg\", \"simple.jpg\"): RESULT_NO_FILE\n"
            "AddEntry(\"znsimple.txt\", \"simple.txt\"): RESULT_NO_FILE\n"
            "CloseArchive(): RESULT_OK\n");
}

TEST(CommandLine, AnArchiveThatCannotBeCreatedFailsAndTouchesNothingElse) {
  test::ScratchDir dir;
  // A directory that already holds the archive's name makes creating the file fail.
  fs::create_directory(dir / "simple1.zip");
  test::WriteFileText(dir / "simple.txt", "some text");
  const test::ProcessResult run = test::RunShell(Quorvex("zip"), dir.path());
  EXPECT_EQ(run.exitStatus, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test: the creation
  // failure must come first, and later text is allowed.
  EXPECT_EQ(run.err.rfind("quorvex: CreateWriter(): RESULT_NO_FILE\n", 0), 0u) << run.err;
  EXPECT_TRUE(fs::is_empty(dir / "simple1.zip"));

  test::ScratchDir readOnly;
  test::WriteFileText(readOnly / "simple1.zip", "not yours");
  fs::permissions(readOnly / "simple1.zip", fs::perms::owner_write, fs::perm_options::remove);
  const test::ProcessResult second = test::RunShell(Quorvex("zip"), readOnly.path());
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_NE(second.err.find("CreateWriter(): RESULT_NO_FILE"), std::string::npos);
  // "not yours" is 9 bytes; any other size would mean the existing file was truncated or
  // overwritten before the failure was reported.
  EXPECT_EQ(test::ReadFileBytes(readOnly / "simple1.zip").size(), 9u);
}

TEST(CommandLine, UnzipWithoutAnArchiveFails) {
  test::ScratchDir dir;
  const test::ProcessResult run = test::RunShell(Quorvex("unzip"), dir.path());
  EXPECT_EQ(run.exitStatus, 1);
  // The result name, then the reason in plain words.
  EXPECT_EQ(
      run.err.rfind("quorvex: OpenReader(): RESULT_NO_FILE (the archive cannot be opened)\n", 0),
      0u)
      << run.err;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The 260-unit limit is on names and on the paths the operations take. Joined with the current
// folder's absolute path, it made both commands fail in any deeply nested folder.
TEST(CommandLine, BothCommandsWorkInAFolderWithAVeryLongAbsolutePath) {
  test::ScratchDir scratch;
  fs::path deep = scratch.path();
  // Each turn adds 201 characters, a separator and a 200-character name, which fits the usual
  // 255-byte limit for one name. The loop stops between 3000 and 3200, still under Linux's
  // 4096-byte path limit, so the folder itself can be created.
  while (deep.string().size() < 3000)
    deep /= std::string(200, 'd');
  fs::create_directories(deep);
  ASSERT_GE(deep.string().size(), 3000u);
  const test::Bytes picture = test::RandomBytes(70'000, 3);
  test::WriteFileBytes(deep / "simple.jpg", picture);
  test::WriteFileText(deep / "simple.txt", "deep down");

  const test::ProcessResult zip = test::RunShell(Quorvex("zip"), deep);
  // Fatal, because unzip needs the simple1.zip that this run leaves in the folder.
  ASSERT_EQ(zip.exitStatus, 0) << zip.err;
  const test::ProcessResult unzip = test::RunShell(Quorvex("unzip"), deep);
  EXPECT_EQ(unzip.exitStatus, 0) << unzip.err;
  // Entries carry the "zn" prefix, so these files come from the archive and not from the sources
  // beside it.
  EXPECT_EQ(test::ReadFileBytes(deep / "znsimple.jpg"), picture);
  EXPECT_EQ(test::ReadFileBytes(deep / "znsimple.txt").size(), 9u);
}

// An empty expectation accepts whatever the stream holds, since find("") returns 0 and never npos;
// it does not prove that the stream is empty.
struct UsageCase {
  const char* arguments;
  // 2 marks a usage error, as distinct from the 1 that a failed operation gives; help and version
  // exit with 0.
  int exitStatus;
  const char* inOut;  // expected on standard output, or ""
  const char* inErr;  // expected on standard error, or ""
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, FollowsConventions) {
  test::ScratchDir dir;
  const test::ProcessResult run = test::RunShell(Quorvex(GetParam().arguments), dir.path());
  EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << GetParam().arguments;
  EXPECT_NE(run.out.find(GetParam().inOut), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(GetParam().inErr), std::string::npos) << run.err;
  // Catches a command that starts before its arguments are checked: zip leaves a 22-byte
  // simple1.zip even when both sources are missing.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "usage errors and help touch no file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(UsageCase{"", 2, "", "missing command"},
                      UsageCase{"frobnicate", 2, "", "unknown command 'frobnicate'"},
                      UsageCase{"--frobnicate", 2, "", "unrecognized option '--frobnicate'"},
                      UsageCase{"zip extra", 2, "", "unexpected argument 'extra'"},
                      UsageCase{"zip unzip", 2, "", "unexpected argument 'unzip'"},
                      UsageCase{"--help", 0, "Usage: quorvex", ""},
                      UsageCase{"--version", 0, "quorvex (Quorvex) 1.0.0.1", ""}));

}  // namespace
}  // namespace quorvex
