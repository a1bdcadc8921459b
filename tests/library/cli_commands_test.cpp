// The archive commands of the quorvex program, end to end: options, exit statuses and messages
// as a table; a folder's round trip checked by Info-ZIP and Python; job counts that do not change
// the archive, nor the extracted files where entries land on one path; control characters kept
// out of paths and terminals; an unreadable central header reported once; the progress line on a
// terminal only; names and paths past 260 bytes; the manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvex/reader.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunShell;
using test::ScratchDir;

// The path comes back in single quotes, so spaces in it reach the shell as part of one word.
// Callers append the subcommand and its options to the result.
std::string Program() {
  return "'" + test::QuorvexProgram().string() + "'";
}

// src/ with text, random bytes, an empty folder and a nested file; good.zip made from it, and
// bad.zip: a stored entry whose data byte is flipped.
void MakeFixtures(const fs::path& root) {
  fs::create_directories(root / "src/sub/deep");
  fs::create_directories(root / "src/empty");
  // The table below relies on these sizes: ListTable looks for 3000 and ListJson for 20000, so a
  // change here must be made there too.
  test::WriteFileBytes(root / "src/a.txt", Bytes(3000, 'a'));
  test::WriteFileBytes(root / "src/sub/r.bin", test::RandomBytes(20000, 1));
  test::WriteFileText(root / "src/sub/deep/n.txt", "nested\n");
  // 200 bytes are more than the 22 that the smallest zip end record takes, so what this file lacks
  // is the record's signature, not room for it.
  test::WriteFileText(root / "notzip.txt", std::string(200, 'x'));
  // An ASSERT that fails here returns from this helper but not from the test that called it. The
  // relative names make every entry name start with src/, which the expected listings depend on.
  ASSERT_EQ(RunShell(Program() + " create -q good.zip src", root).exitStatus, 0);
  test::WriteFileText(root / "plain.txt", "flip me");
  // Level 0 stores the text as it is, so the flip below changes a content byte and shows up as a
  // checksum mismatch, not as a broken deflate stream.
  ASSERT_EQ(RunShell(Program() + " create -q -l 0 bad.zip plain.txt", root).exitStatus, 0);
  Bytes bad = test::ReadFileBytes(root / "bad.zip");
  // The data follows the 30-byte local header, the 9 letters of plain.txt and the extra field,
  // whose length is at offset 28. Without an extra field that is byte 39, the 'f' of "flip me":
  // 0x66 becomes 0x33.
  bad[30 + 9 + test::Le16(bad, 28)] ^= 0x55;
  test::WriteFileBytes(root / "bad.zip", bad);
}

// A stored entry holding `content`.
test::TestEntry Stored(std::string name, Bytes content) {
  test::TestEntry made;
  made.name = std::move(name);
  made.content = std::move(content);
  return made;
}

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The archive of `entries`, the first data byte of each entry in `damaged` flipped (all are
// stored, so that is a CRC-32 mismatch found only once the entry has been written out).
Bytes ArchiveWithDamage(const std::vector<test::TestEntry>& entries,
                        const std::vector<size_t>& damaged) {
  test::TestArchive archive = test::BuildArchive(entries);
  for (const size_t i : damaged)
    archive.bytes[archive.local[i] + 30 + entries[i].name.size()] ^= 0x55;
  return archive.bytes;
}

struct CommandCase {
  // Becomes the name of the test, so it must be unique in the table and made of letters and
  // digits.
  std::string what;
  // Passed through the shell, so a pattern meant for the program needs quotes of its own, as
  // 'nothing*' has.
  std::string arguments;
  // In the table, 0 is success, 1 a run in which something named was not found or an entry failed,
  // 2 a wrong command line, and 3 an archive that cannot be opened or created.
  int exitStatus;
  std::string inOut;  // must appear on standard output ("" : nothing checked)
  std::string inErr;  // must appear on standard error ("" : standard error must be empty)
};

class CliCommand : public testing::TestWithParam<CommandCase> {};

// Every case builds the fixtures anew in its own scratch folder, so a case that writes a.zip or
// out cannot change what another case finds.
TEST_P(CliCommand, ExitStatusAndMessages) {
  ScratchDir scratch;
  MakeFixtures(scratch.path());
  const CommandCase& c = GetParam();
  const test::ProcessResult run = RunShell(Program() + " " + c.arguments, scratch.path());
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
  if (!c.inOut.empty()) {
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
  }
  // A case that expects no message also fails on a stray warning, even when the exit status is
  // right.
  if (c.inErr.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliCommand,
    testing::Values(
        CommandCase{"CreateNoArchive", "create", 2, "", "missing archive name"},
        CommandCase{"CreateNothingToAdd", "create a.zip", 2, "", "nothing to add"},
        CommandCase{"CreateBadLevel", "create -l 13 a.zip src", 2, "", "from 0 to 12"},
        CommandCase{"CreateBadJobs", "create -j x a.zip src", 2, "", "-j takes a number of jobs"},
        CommandCase{"CreateUnknownOption", "create --fast a.zip src", 2, "",
                    "unrecognized option '--fast'"},
        CommandCase{"CreateMissingSource", "create a.zip src nowhere", 1, "created a.zip",
                    "nowhere: not found"},
        CommandCase{"CreateQuiet", "create -q a.zip src", 0, "", ""},
        CommandCase{"CreateVerbose", "create -v --level=3 a.zip src", 0,
                    "  adding: src/sub/deep/n.txt", ""},
        CommandCase{"CreateUnwritable", "create no/such/folder/a.zip src", 3, "", "RESULT_NO_FILE"},
        CommandCase{"ListTable", "list good.zip", 0, "3000  deflate", ""},
        CommandCase{"ListTotal", "list good.zip", 0, "7 entries", ""},
        CommandCase{"CreateOverNotAnArchive", "create notzip.txt src", 3, "",
                    "notzip.txt is not a ZIP archive; use --force to replace it"},
        CommandCase{"CreateForcedOverNotAnArchive", "create -q --force notzip.txt src", 0, "", ""},
        CommandCase{"CreateNothingFound", "create -q good.zip nowhere", 1, "",
                    "nothing was added; good.zip was not written"},
        CommandCase{"CreateBadMtime", "create --mtime 2024-02-30 a.zip src", 2, "",
                    "--mtime needs seconds since 1970"},
        CommandCase{"ListJson", "list --json good.zip", 0,
                    "\"name\":\"src/sub/r.bin\",\"size\":20000", ""},
        CommandCase{"ListMissing", "list missing.zip", 3, "", "cannot open the archive"},
        CommandCase{"ListNotAnArchive", "list notzip.txt", 3, "",
                    "not a ZIP archive: no end record"},
        CommandCase{"ListTwoArchives", "list good.zip bad.zip", 2, "", "one archive at a time"},
        CommandCase{"TestGood", "test good.zip", 0, "No errors detected in good.zip", ""},
        CommandCase{"TestQuiet", "test -q good.zip", 0, "", ""},
        // The same damage reads the same whichever command meets it.
        CommandCase{"TestBad", "test bad.zip", 1, "1 of 1 entry failed",
                    "plain.txt: RESULT_CODEC_FAILED: entry 0 (\"plain.txt\"): CRC-32 mismatch: "
                    "the data is damaged"},
        CommandCase{"TestNotAnArchive", "test notzip.txt", 3, "", "RESULT_NO_FILE"},
        CommandCase{"ExtractNoMatch", "extract good.zip 'nothing*'", 1, "",
                    "quorvex extract: nothing*: no such entry"},
        // The names that match are extracted; the one that does not fails the command.
        CommandCase{"ExtractOneNameMatchesNothing", "extract good.zip src/a.txt nosuch -d out", 1,
                    "extracted 1 of 1 entry", "nosuch: no such entry"},
        // Files left as they were are not claimed as extracted (the four folders are made
        // again: they take their times).
        CommandCase{"ExtractSkippedAreCountedApart",
                    "extract -q good.zip -d out && " + Program() + " extract -n good.zip -d out", 0,
                    "extracted 4 of 7 entries from good.zip, 3 skipped (already there)", ""},
        CommandCase{"ExtractOverwriteAlias",
                    "extract -q good.zip -d out && " + Program() + " extract -o good.zip -d out", 0,
                    "extracted 7 of 7 entries from good.zip\n", ""},
        CommandCase{"ExtractBad", "extract -q bad.zip -d out", 1, "",
                    "plain.txt: RESULT_CODEC_FAILED: entry 0 (\"plain.txt\"): CRC-32 mismatch: "
                    "the data is damaged"},
        CommandCase{"ExtractNoArchive", "extract", 2, "", "missing archive name"},
        CommandCase{"HelpShort", "list -h", 0, "Usage: quorvex list", ""},
        CommandCase{"HelpLong", "extract --help", 0, "--skip-existing", ""},
        CommandCase{"ProgramHelpShort", "-h", 0, "create ARCHIVE PATH", ""}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.what; });

TEST(CliRoundTrip, FolderThroughInfoZipAndPython) {
  if (!test::HaveProgram("unzip") || !test::HaveProgram("python3")) GTEST_SKIP();
  ScratchDir scratch;
  MakeFixtures(scratch.path());
  // Folders end in a slash and come before their contents, and the names in one folder are sorted:
  // a.txt, empty, sub. The comparisons are exact, so a new fixture under src/ must be added here
  // in its sorted place.
  const std::string expected =
      "src/\nsrc/a.txt\nsrc/empty/\nsrc/sub/\nsrc/sub/deep/\nsrc/sub/deep/n.txt\nsrc/sub/r.bin\n";
  EXPECT_EQ(RunShell("unzip -Z1 good.zip", scratch.path()).out, expected);
  // testzip() reads every entry and returns None when all checksums match. Otherwise the assert
  // stops Python before it prints, and the output differs from the expected names.
  EXPECT_EQ(RunShell("python3 -c 'import zipfile; z = zipfile.ZipFile(\"good.zip\"); "
                     "assert z.testzip() is None; print(\"\\n\".join(z.namelist()))'",
                     scratch.path())
                .out,
            expected);
  EXPECT_EQ(RunShell("unzip -tq good.zip", scratch.path()).exitStatus, 0);
  // Exclusions and the leading parts of a path argument.
  ASSERT_EQ(RunShell(Program() + " create -q -x '*.bin' -x deep part.zip ./src/sub/../sub",
                     scratch.path())
                .exitStatus,
            0);
  EXPECT_EQ(RunShell("unzip -Z1 part.zip", scratch.path()).out, "src/sub/\n");
  // Each job count extracts into a folder of its own, so the second run cannot pass on files that
  // the first one left.
  for (const char* jobs : {"1", "3"}) {
    const std::string out = std::string("out") + jobs;
    ASSERT_EQ(RunShell(Program() + " extract -q -j " + jobs + " good.zip -d " + out, scratch.path())
                  .exitStatus,
              0);
    // diff -r compares contents and also reports names found on one side only, so a lost empty
    // folder or an extra file gives a status other than 0.
    EXPECT_EQ(RunShell("diff -r src " + out + "/src", scratch.path()).exitStatus, 0) << jobs;
  }
}

TEST(CliExtract, ExistingFilePolicies) {
  ScratchDir scratch;
  MakeFixtures(scratch.path());
  struct Case {
    std::string option;
    // Whether the file on disk is dated before the entry or after it; --keep-newer gives opposite
    // results for the two.
    bool olderFile;
    std::string contentAfter;
  };
  const std::string fromArchive(3000, 'a');
  for (const Case& c : {Case{"", true, fromArchive}, Case{"--overwrite", false, fromArchive},
                        Case{"--skip-existing", true, "mine"}, Case{"--keep-newer", false, "mine"},
                        Case{"--keep-newer", true, fromArchive}}) {
    // All cases share one out folder, so the file is written again each time; an earlier case may
    // have replaced "mine" with the archive's content.
    fs::create_directories(scratch / "out/src");
    test::WriteFileText(scratch / "out/src/a.txt", "mine");
    // The time is set after the write, which would otherwise reset it to now. The entry was made
    // moments ago, and 48 hours either way is far more than the two-second steps of DOS times or a
    // time zone's offset.
    if (c.olderFile) {
      fs::last_write_time(scratch / "out/src/a.txt",
                          fs::file_time_type::clock::now() - std::chrono::hours(48));
    } else {
      fs::last_write_time(scratch / "out/src/a.txt",
                          fs::file_time_type::clock::now() + std::chrono::hours(48));
    }
    // The quotes leave the pattern to the program, where it matches src/a.txt alone. Keeping the
    // existing file still counts as success, so status 0 is expected under every policy.
    const auto run = RunShell(Program() + " extract -q " + c.option + " good.zip 'src/a*' -d out",
                              scratch.path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const Bytes after = test::ReadFileBytes(scratch / "out/src/a.txt");
    EXPECT_EQ(std::string(after.begin(), after.end()), c.contentAfter) << c.option;
  }
}

// Several jobs end as one does: the last of the entries of one name wins, and of a file entry
// that is a folder on another entry's path, the later one fails.
TEST(CliExtract, JobsEndAsOneJobDoesWhereNamesClash) {
  ScratchDir scratch;
  std::vector<test::TestEntry> same, clash;
  for (int i = 0; i < 40; ++i) {
    const std::string text = "version " + std::to_string(i);
    same.push_back(Stored(i % 2 ? "same.txt" : "SAME.txt", Bytes(text.begin(), text.end())));
    same.push_back(Stored("filler" + std::to_string(i), test::RandomBytes(5000 * (i % 7), i)));
  }
  clash.push_back(Stored("a", Bytes(5, 'f')));
  for (int i = 0; i < 20; ++i)
    clash.push_back(Stored("filler" + std::to_string(i), test::RandomBytes(20000, i)));
  clash.push_back(Stored("a/b", Bytes(5, 'g')));
  test::WriteFileBytes(scratch / "same.zip", test::BuildArchive(same).bytes);
  test::WriteFileBytes(scratch / "clash.zip", test::BuildArchive(clash).bytes);
  for (const std::string jobs : {"1", "4"}) {
    const std::string out = "out" + jobs, extract = Program() + " extract -q -j " + jobs;
    EXPECT_EQ(RunShell(extract + " same.zip -d " + out, scratch.path()).exitStatus, 0);
    for (const auto& [name, text] :
         {std::pair{"same.txt", "version 39"}, {"SAME.txt", "version 38"}}) {
      const Bytes written = test::ReadFileBytes(scratch / out / name);
      EXPECT_EQ(std::string(written.begin(), written.end()), text)
          << name << ", " << jobs << " jobs";
    }
    const auto run = RunShell(extract + " clash.zip -d " + out, scratch.path());
    EXPECT_EQ(run.exitStatus, 1) << jobs << " jobs";
    EXPECT_NE(run.err.find("a/b"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_regular_file(scratch / out / "a")) << jobs << " jobs";
  }
}

TEST(CliCreate, JobCountsGiveTheSameBytes) {
  ScratchDir scratch;
  MakeFixtures(scratch.path());
  fs::create_directories(scratch / "src/many");
  // Sizes grow from 5000 to 38000 bytes, so the work is uneven and a later entry can be ready
  // before an earlier one.
  for (int i = 0; i < 12; ++i)
    test::WriteFileBytes(scratch / ("src/many/f" + std::to_string(i)),
                         test::RandomBytes(5000 + 3000 * i, i));
  // A first reading moves the files' access times (which the entries carry) once; after it they
  // stay put, so the runs compared below see the same times.
  ASSERT_EQ(RunShell(Program() + " create -q warm.zip src", scratch.path()).exitStatus, 0);
  // The archives are written beside src and not inside it, so no run finds the output of another
  // among its sources.
  ASSERT_EQ(RunShell(Program() + " create -q -j 1 one.zip src", scratch.path()).exitStatus, 0);
  ASSERT_EQ(RunShell(Program() + " create -q -j 2 two.zip src", scratch.path()).exitStatus, 0);
  ASSERT_EQ(RunShell(Program() + " create -q -j 5 five.zip src", scratch.path()).exitStatus, 0);
  // Whole files are compared, so the order of the entries, their headers and their times must
  // agree as well as the compressed data.
  const Bytes one = test::ReadFileBytes(scratch / "one.zip");
  EXPECT_EQ(test::ReadFileBytes(scratch / "two.zip"), one);
  EXPECT_EQ(test::ReadFileBytes(scratch / "five.zip"), one);
}

// The walk goes on while the writer already works: the files it makes beside an archive that lies
// in the walked folder (its temporary archive, an entry too large for memory) are not sources,
// while a file of the same shape that was there before is one.
TEST(CliCreate, ArchiveInsideTheWalkedFolder) {
  if (!test::HaveProgram("unzip")) GTEST_SKIP();
  ScratchDir scratch;
  fs::create_directories(scratch / "src/sub");
  // 3 << 20 is 3145728 bytes, and random bytes do not shrink, so this is the entry that is too
  // large for memory.
  test::WriteFileBytes(scratch / "src/sub/large.bin", test::RandomBytes(3 << 20, 4));
  for (int i = 0; i < 20; ++i)
    test::WriteFileText(scratch / ("src/sub/f" + std::to_string(i)), std::to_string(i));
  test::WriteFileText(scratch / "src/.self.zip.0123456789ab.tmp", "mine");
  // The order is by characters, not by number: f1 is followed by f10 to f19 and then f2. self.zip
  // is absent, although it lies in the walked folder from the first run on.
  const std::string expected =
      "src/\nsrc/.self.zip.0123456789ab.tmp\nsrc/sub/\nsrc/sub/f0\nsrc/sub/f1\nsrc/sub/f10\n"
      "src/sub/f11\nsrc/sub/f12\nsrc/sub/f13\nsrc/sub/f14\nsrc/sub/f15\nsrc/sub/f16\n"
      "src/sub/f17\nsrc/sub/f18\nsrc/sub/f19\nsrc/sub/f2\nsrc/sub/f3\nsrc/sub/f4\nsrc/sub/f5\n"
      "src/sub/f6\nsrc/sub/f7\nsrc/sub/f8\nsrc/sub/f9\nsrc/sub/large.bin\n";
  // The first run makes the archive; the second replaces it, and leaves the old one out too.
  for (const char* jobs : {"1", "2", "2"}) {
    const auto run =
        RunShell(Program() + " create -q -j " + jobs + " src/self.zip src", scratch.path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Leaving the archive out of its own sources must happen silently, without a warning.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(RunShell("unzip -Z1 src/self.zip", scratch.path()).out, expected) << jobs;
  }
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(scratch / "src"))
    left.push_back(entry.path().filename());
  // A directory iterator gives no fixed order, hence the sort. After three runs only the archive,
  // the user's file and sub may be left, so temporary files must be gone or renamed by then.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{".self.zip.0123456789ab.tmp", "self.zip", "sub"}));
}

TEST(CliProgress, ShownOnATerminalOnly) {
  if (!test::HaveProgram("script")) GTEST_SKIP() << "script(1) is needed for a terminal";
  ScratchDir scratch;
  MakeFixtures(scratch.path());
  test::WriteFileBytes(scratch / "src/big.bin", test::RandomBytes(3 << 20, 9));
  // The single quotes around the program's path are still there inside the double quotes given to
  // script below, and the inner shell resolves them.
  const std::string create = Program() + " create -j 1 p.zip src";
  // script(1) runs the command on a pseudo-terminal and copies what it printed.
  const auto onTerminal = RunShell(
      "QUORVEX_PROGRESS_DELAY_MS=0 script -qec \"" + create + "\" /dev/null", scratch.path());
  EXPECT_EQ(onTerminal.exitStatus, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.out.find("adding "), std::string::npos) << onTerminal.out;
  EXPECT_NE(onTerminal.out.find(" entries, "), std::string::npos);
  EXPECT_NE(onTerminal.out.find('\r'), std::string::npos);

  // The -q stands after the operands here, so this also relies on options being accepted in that
  // place. A terminal alone must not bring the progress line back.
  const auto quiet = RunShell(
      "QUORVEX_PROGRESS_DELAY_MS=0 script -qec \"" + create + " -q\" /dev/null", scratch.path());
  EXPECT_EQ(quiet.out.find(" entries, "), std::string::npos) << quiet.out;
  const auto notTerminal =
      RunShell("QUORVEX_PROGRESS_DELAY_MS=0 " + create + " 2>err.txt", scratch.path());
  // Standard error went to a file, which is not a terminal, so even with the delay at 0 no
  // progress may be written to it.
  const Bytes err = test::ReadFileBytes(scratch / "err.txt");
  EXPECT_TRUE(err.empty()) << std::string(err.begin(), err.end());
}

TEST(CliCreate, SymbolicLinksFollowedOrStored) {
  if (!test::HaveProgram("python3") || !test::HaveProgram("unzip")) GTEST_SKIP();
  ScratchDir scratch;
  fs::create_directories(scratch / "l");
  test::WriteFileText(scratch / "l/target.txt", "pointed at");
  fs::create_symlink("target.txt", scratch / "l/link");
  ASSERT_EQ(RunShell(Program() + " create -q -L followed.zip l", scratch.path()).exitStatus, 0);
  ASSERT_EQ(RunShell(Program() + " create -q -j 2 kept.zip l", scratch.path()).exitStatus, 0);
  // (mode >> 12) == 0o12 is a link; Python shows the host and the stored bytes.
  const std::string show =
      "python3 -c 'import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).getinfo(\"l/link\"); "
      "print(i.create_system, oct(i.external_attr >> 16), zipfile.ZipFile(sys.argv[1]).read(i))' ";
  EXPECT_EQ(RunShell(show + "kept.zip", scratch.path()).out, "3 0o120777 b'target.txt'\n");
  const std::string followed = RunShell(show + "followed.zip", scratch.path()).out;
  EXPECT_NE(followed.find("b'pointed at'"), std::string::npos) << followed;

  // A link named on the command line is a link too, even one to nothing; followed (-L), one to
  // nothing fails its source.
  fs::create_symlink("nowhere", scratch / "dangling");
  ASSERT_EQ(RunShell(Program() + " create -q named.zip l/link dangling", scratch.path()).exitStatus,
            0);
  const std::string listing =
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print([(i.filename, oct(i.external_attr >> 16), z.read(i)) for i in z.infolist()])' ";
  EXPECT_EQ(RunShell(listing + "named.zip", scratch.path()).out,
            "[('l/link', '0o120777', b'target.txt'), ('dangling', '0o120777', b'nowhere')]\n");
  const test::ProcessResult refused =
      RunShell(Program() + " create -q -L derefd.zip l dangling", scratch.path());
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("dangling: a link to nothing"), std::string::npos) << refused.err;
  EXPECT_EQ(RunShell("unzip -Z1 derefd.zip", scratch.path()).out, "l/\nl/link\nl/target.txt\n");
}

TEST(CliNames, ControlCharactersAreEscaped) {
  if (!test::HaveProgram("python3")) GTEST_SKIP();
  ScratchDir scratch;
  // The doubled backslashes leave \x1b and \x07 for Python to decode, so the entry's name holds a
  // real escape and a real bell character.
  ASSERT_EQ(RunShell("python3 -c 'import zipfile; z = zipfile.ZipFile(\"esc.zip\", \"w\"); "
                     "z.writestr(\"a\\x1b[31mred\\x07.txt\", b\"x\"); z.close()'",
                     scratch.path())
                .exitStatus,
            0);
  const auto listed = RunShell(Program() + " list esc.zip", scratch.path());
  EXPECT_EQ(listed.exitStatus, 0);
  // The listing must show the four characters \x1b in place of the escape character; the raw one
  // would let an entry name steer the terminal.
  EXPECT_NE(listed.out.find("a\\x1b[31mred\\x07.txt"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
  const auto json = RunShell(Program() + " list --json esc.zip", scratch.path());
  EXPECT_NE(json.out.find("a\\u001b[31mred\\u0007.txt"), std::string::npos) << json.out;
}

// Names and paths past 260 bytes. The 260-unit buffers belong to the handle layer alone: below it
// names run to what the records hold and paths to what the file system takes, so a deep tree, a
// foreign archive with a long name and a deeply nested target folder go through whole.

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

// The start of a program's message: one that names every long entry in full runs to tens of
// kilobytes.
std::string Start(const std::string& message) {
  return message.substr(0, 600);
}

// Twins: names that differ as text but land on one path ("./g" and "g", "a\f" and "a/f", "a//h"
// and "a/./h", "i" and "./i"). Whatever the number of jobs, the last of them in archive order
// wins, and one that fails leaves its twin's file alone. The damaged entries and the first of the
// good twins are large, so that a twin taken by another job would finish in the middle of them.
TEST(CliExtract, TwinsLandingOnOnePathEndAsOneJobDoes) {
  ScratchDir scratch;
  const Bytes large = test::RandomBytes(2 << 20, 5);
  const std::vector<test::TestEntry> twins = {
      Stored("./g", large),
      Stored("g", Text("g: good after a damaged twin")),
      Stored("a\\f", large),
      Stored("a/f", Text("damaged after a good twin")),
      Stored("a//h", large),
      Stored("a/./h", Text("h: the last one")),
      Stored("i", Text("i: good before a damaged twin")),
      Stored("./i", large),
  };
  test::WriteFileBytes(scratch / "twins.zip", ArchiveWithDamage(twins, {0, 3, 7}));
  const std::map<std::string, Bytes> expected = {{"a/", {}},
                                                 {"a/f", large},
                                                 {"a/h", Text("h: the last one")},
                                                 {"g", Text("g: good after a damaged twin")},
                                                 {"i", Text("i: good before a damaged twin")}};
  for (const std::string jobs : {"1", "4"}) {
    for (int run = 0; run < 20; ++run) {
      const std::string out = "out" + jobs + "-" + std::to_string(run);
      const auto extracted =
          RunShell(Program() + " extract -q -j " + jobs + " twins.zip -d " + out, scratch.path());
      EXPECT_EQ(extracted.exitStatus, 1) << extracted.err;
      ASSERT_EQ(Tree(scratch / out), expected) << jobs << " jobs, run " << run;
    }
  }
}

// Jobs test runs of entries in whatever order they finish; what they say comes out in archive
// order, the same as one job says it, damaged entries in several runs included.
TEST(CliTest, JobsReportInArchiveOrder) {
  ScratchDir scratch;
  std::vector<test::TestEntry> entries;
  for (int i = 0; i < 1200; ++i)
    entries.push_back(Stored("e" + std::to_string(i), Text(std::to_string(i))));
  test::WriteFileBytes(scratch / "many.zip", ArchiveWithDamage(entries, {3, 300, 301, 1199}));
  const auto one = RunShell(Program() + " test -v -j 1 many.zip", scratch.path());
  EXPECT_EQ(one.exitStatus, 1);
  EXPECT_NE(one.out.find("4 of 1200 entries failed"), std::string::npos) << one.out;
  const size_t first = one.err.find("e3: "), second = one.err.find("e300: "),
               third = one.err.find("e301: "), last = one.err.find("e1199: ");
  EXPECT_TRUE(first < second && second < third && third < last && last != std::string::npos)
      << one.err;
  EXPECT_LT(one.out.find("testing: e2 "), one.out.find("testing: e1198 "));
  for (int run = 0; run < 5; ++run) {
    const auto four = RunShell(Program() + " test -v -j 4 many.zip", scratch.path());
    EXPECT_EQ(four.exitStatus, 1);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
  }
}

// Control characters reach no path written: each becomes '_'. Messages show them escaped, and
// list --json keeps the stored name, every control character escaped.
TEST(CliNames, ControlCharactersBecomeUnderscoresInExtractedPaths) {
  ScratchDir scratch;
  const std::vector<test::TestEntry> entries = {
      Stored("ctl\x1b/", {}),
      Stored("ctl\x1b/\x1b[31mred\x07.txt", Text("esc")),
      Stored("ctl\x1b/cr\rlf\n.txt", Text("crlf")),
      Stored("ctl\x1b/tab\tdel\x7f csi\xc2\x9b.txt", Text("del")),
      Stored("ctl\x1b/bad\x1b.txt", Text("damaged")),
  };
  test::WriteFileBytes(scratch / "ctl.zip", ArchiveWithDamage(entries, {4}));
  const auto extracted = RunShell(Program() + " extract -v ctl.zip -d out", scratch.path());
  EXPECT_EQ(extracted.exitStatus, 1);
  EXPECT_EQ(Tree(scratch / "out"), (std::map<std::string, Bytes>{
                                       {"ctl_/", {}},
                                       {"ctl_/_[31mred_.txt", Text("esc")},
                                       {"ctl_/cr_lf_.txt", Text("crlf")},
                                       {"ctl_/tab_del_ csi_.txt", Text("del")},
                                   }));
  EXPECT_NE(extracted.err.find("ctl\\x1b/bad\\x1b.txt: RESULT_CODEC_FAILED"), std::string::npos)
      << extracted.err;
  EXPECT_NE(extracted.out.find("inflating: ctl\\x1b/cr\\x0dlf\\x0a.txt"), std::string::npos)
      << extracted.out;
  const auto json = RunShell(Program() + " list --json ctl.zip", scratch.path());
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  for (const char* name :
       {"\"ctl\\u001b/\\u001b[31mred\\u0007.txt\"", "\"ctl\\u001b/cr\\u000dlf\\u000a.txt\"",
        "\"ctl\\u001b/tab\\u0009del\\u007f csi\\u009b.txt\""}) {
    EXPECT_NE(json.out.find(name), std::string::npos) << name << "\n" << json.out;
  }
  for (const std::string& printed : {extracted.out, extracted.err, json.out}) {
    EXPECT_EQ(printed.find_first_of("\x1b\x07\t\r\x7f"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos) << printed;
  }
}

// An end record that counts 65,535 entries over one: the one entry the directory holds is read,
// and each command names both counts once; test fails the archive for it.
TEST(CliCommands, AnEntryCountTheDirectoryDoesNotHoldIsReportedOnce) {
  ScratchDir scratch;
  test::TestArchive archive = test::BuildArchive({Stored("one.txt", Text("one"))});
  test::Patch16(archive.bytes, archive.end + test::field::kEndEntriesOnDisk, 0xFFFF);
  test::Patch16(archive.bytes, archive.end + test::field::kEndTotalEntries, 0xFFFF);
  test::WriteFileBytes(scratch / "counted.zip", archive.bytes);
  for (const auto& [command, status] :
       {std::pair<std::string, int>{"list", 0}, {"test", 1}, {"extract -d out", 0}}) {
    const auto run = RunShell(Program() + " " + command + " counted.zip", scratch.path());
    EXPECT_EQ(run.exitStatus, status) << command;
    EXPECT_EQ(run.err,
              "quorvex: counted.zip: the end record states 65535 entries, the central directory "
              "holds 1\n")
        << command;
  }
  EXPECT_EQ(Tree(scratch / "out"), (std::map<std::string, Bytes>{{"one.txt", Text("one")}}));
}

// A damaged central header ends the walk: the entries the end record counts behind it cannot be
// read, and each command says so once, with how many it took, and fails.
TEST(CliCommands, AnUnreadableCentralHeaderIsReportedOnce) {
  ScratchDir scratch;
  std::vector<test::TestEntry> entries;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    entries.push_back(Stored(name, Text(name)));
  test::TestArchive archive = test::BuildArchive(entries);
  archive.bytes[archive.central[1]] = 'X';  // the second header's signature
  test::WriteFileBytes(scratch / "damaged.zip", archive.bytes);
  for (const std::string command : {"list", "test", "extract -d out"}) {
    const auto run = RunShell(Program() + " " + command + " damaged.zip", scratch.path());
    EXPECT_EQ(run.exitStatus, 1) << command;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << command << "\n"
                                                                   << Start(run.err);
    EXPECT_NE(run.err.find("damaged.zip: RESULT_BAD_LOCAL_HEADER: entry 1: "), std::string::npos)
        << Start(run.err);
    EXPECT_NE(run.err.find("; 4 entries from this one on cannot be read\n"), std::string::npos)
        << Start(run.err);
  }
  EXPECT_EQ(Tree(scratch / "out"), (std::map<std::string, Bytes>{{"a.txt", Text("a.txt")}}));
}

// The length of the files' paths below src/, about.
class CliLongTree : public testing::TestWithParam<size_t> {};

TEST_P(CliLongTree, GoesThroughCreateListTestAndExtract) {
  ScratchDir scratch;
  const fs::path deep = fs::path("src") / test::NestedName(GetParam(), 'a');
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
  const std::string name = "d/" + test::NestedName(296, 'p') + ".txt";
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
                             {"d/" + test::NestedName(200, 'p') + "/", {}},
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

TEST(CliManual, RendersWithMan) {
  if (!test::HaveProgram("man")) GTEST_SKIP();
  ScratchDir scratch;
  // The fixed width keeps line breaks independent of the terminal. Errors are merged into the
  // output so that a failure shows what man complained about.
  const auto page =
      RunShell("MANWIDTH=80 man -l '" QUORVEX_SOURCE_DIR "/docs/quorvex.1' 2>&1", scratch.path());
  EXPECT_EQ(page.exitStatus, 0) << page.out;
  for (const char* heading : {"SYNOPSIS", "EXIT STATUS", "--keep-newer", "--json"})
    EXPECT_NE(page.out.find(heading), std::string::npos) << heading;
}

}  // namespace
}  // namespace quorvex
