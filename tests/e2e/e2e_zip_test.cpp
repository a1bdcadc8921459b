// `quorvex zip` against the tools people use to read archives: Info-ZIP's unzip and Python's
// zipfile must accept every archive, and the layout must be exactly what the records promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/test_support.h"
#include "writer/archive_writer.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

std::string Quorvex(const std::string& arguments) {
  return "'" + test::QuorvexProgram().string() + "' " + arguments;
}

size_t CountEntries(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

struct Sources {
  const char* what;
  test::Bytes jpg;
  test::Bytes txt;
};

test::Bytes Text(size_t size) {
  static const std::string kLine =
      "The light must be lit at sunset and put out at sunrise; the log must be kept true.\n";
  test::Bytes text;
  while (text.size() < size)
    text.insert(text.end(), kLine.begin(), kLine.end());
  text.resize(size);
  return text;
}

std::vector<Sources> SourceTable() {
  const fs::path examples = fs::path(QUORVEX_SOURCE_DIR) / "examples";
  // Several megabytes of mixed text and noise: the window slides many times and blocks of every
  // kind appear.
  test::Bytes large = Text(3 << 20);
  const test::Bytes noise = test::RandomBytes(1 << 20, 11);
  large.insert(large.begin() + (1 << 20), noise.begin(), noise.end());
  return {
      {"empty", {}, {}},
      {"a few bytes", {'x'}, {'h', 'i', '\n'}},
      {"the examples", test::ReadFileBytes(examples / "simple.jpg"),
       test::ReadFileBytes(examples / "simple.txt")},
      {"several megabytes", test::RandomBytes(2 << 20, 12), large},
  };
}

TEST(ZipWithRealClients, ArchivesAreAcceptedAndLaidOutAsPromised) {
  for (const Sources& sources : SourceTable()) {
    SCOPED_TRACE(sources.what);
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "simple.jpg", sources.jpg);
    test::WriteFileBytes(dir / "simple.txt", sources.txt);
    const test::ProcessResult run =
        test::RunShell("'" + test::QuorvexProgram().string() + "' zip", dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Two local parts of 59 bytes plus data, two central headers of 67, the end record.
    const test::Bytes archive = test::ReadFileBytes(dir / "simple1.zip");
    const uint32_t c1 = test::Le32(archive, 18);
    const uint32_t c2 = test::Le32(archive, 59 + c1 + 18);
    EXPECT_EQ(archive.size(), 274u + c1 + c2);
    EXPECT_EQ(test::Le32(archive, archive.size() - 22 + 16), 118u + c1 + c2);

    if (test::HaveProgram("unzip")) {
      const test::ProcessResult check = test::RunShell("unzip -t simple1.zip", dir.path());
      EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
      EXPECT_NE(check.out.find("No errors detected"), std::string::npos) << check.out;
    } else {
      ADD_FAILURE() << "Info-ZIP unzip is not installed (Debian package unzip)";
    }
    const test::ProcessResult python = test::RunShell(
        "python3 -c \"import zipfile, sys\n"
        "z = zipfile.ZipFile('simple1.zip')\n"
        "assert z.testzip() is None\n"
        "assert [i.filename for i in z.infolist()] == ['znsimple.jpg', 'znsimple.txt']\n"
        "assert z.read('znsimple.jpg') == open('simple.jpg', 'rb').read()\n"
        "assert z.read('znsimple.txt') == open('simple.txt', 'rb').read()\n"
        "print('ok')\"",
        dir.path());
    EXPECT_EQ(python.out, "ok\n") << python.err;
  }
}

// Sources that are not plain files, and the archive itself: a FIFO with no writer hung the
// command, /dev/zero filled the disk, and an archive that read itself grew until the disk was
// full. Each fails its own AddEntry at once; the other entry is archived as usual.
TEST(ZipWithOddSources, AreRefusedAtOnceAndTheOtherEntryIsKept) {
  struct Case {
    const char* what;
    const char* makeSimpleTxt;  // shell command run in the folder
  };
  const Case cases[] = {
      {"a FIFO with no writer", "mkfifo simple.txt"},
      {"a link to a device that never ends", "ln -s /dev/zero simple.txt"},
      {"a directory", "mkdir simple.txt"},
      {"a link to the archive being replaced", "ln -s simple1.zip simple.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    test::WriteFileText(dir / "simple.jpg", "a picture");
    const test::ProcessResult earlier = test::RunShell(Quorvex("zip"), dir.path());
    ASSERT_EQ(earlier.exitStatus, 1) << "no simple.txt yet";
    ASSERT_EQ(test::RunShell(c.makeSimpleTxt, dir.path()).exitStatus, 0);
    const test::ProcessResult run = test::RunShell("timeout 20 " + Quorvex("zip"), dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "quorvex: AddEntry(\"znsimple.txt\", \"simple.txt\"): RESULT_NO_FILE\n");
    const test::ProcessResult list = test::RunShell("unzip -Z1 simple1.zip", dir.path());
    EXPECT_EQ(list.out, "znsimple.jpg\n") << list.err;
  }
}

// Runs `quorvex zip` in `folder` and expects the earlier simple1.zip (`earlier`) to survive it
// unchanged, with no temporary file left behind.
void ExpectTheEarlierArchiveSurvives(const fs::path& folder, const test::Bytes& earlier,
                                     size_t filesBefore) {
  EXPECT_EQ(test::ReadFileBytes(folder / "simple1.zip"), earlier);
  EXPECT_EQ(CountEntries(folder), filesBefore) << "no temporary file is left";
}

// A disk that fills up while the archive is written: the earlier archive stays as it was.
TEST(ZipOnAFullDisk, LeavesTheEarlierArchiveIntact) {
  test::ScratchDir dir;
  const fs::path small = dir / "small";
  fs::create_directory(small);
  if (test::RunShell("mount -t tmpfs -o size=256k tmpfs '" + small.string() + "'", dir.path())
          .exitStatus != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root); the fault-injection tests of "
                    "the writer cover the same failure";
  }
  // Random bytes do not compress: the archive needs about 2 MiB, the disk holds 256 KiB.
  test::WriteFileBytes(dir / "big.bin", test::RandomBytes(2 << 20, 21));
  fs::create_symlink(dir / "big.bin", small / "simple.jpg");
  test::WriteFileText(small / "simple.txt", "small text");
  const test::Bytes earlier = test::RandomBytes(1000, 22);
  test::WriteFileBytes(small / "simple1.zip", earlier);

  const test::ProcessResult run = test::RunShell(Quorvex("zip"), small);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("quorvex: CloseArchive(): RESULT_WRITE_FAILED\n"), std::string::npos)
      << run.err;
  ExpectTheEarlierArchiveSurvives(small, earlier, 3);
  test::RunShell("umount '" + small.string() + "'", dir.path());
}

// A process killed while it writes leaves the earlier archive and at most its temporary file.
TEST(ZipKilledMidway, LeavesTheEarlierArchiveIntact) {
  test::ScratchDir dir;
  test::Bytes text;
  const std::string line = "Every line of the log is kept, whatever the weather did that day.\n";
  while (text.size() < (64u << 20))
    text.insert(text.end(), line.begin(), line.end());
  test::WriteFileBytes(dir / "simple.txt", text);
  test::WriteFileBytes(dir / "simple.jpg", test::RandomBytes(1 << 20, 23));
  const test::Bytes earlier = test::RandomBytes(1000, 24);
  test::WriteFileBytes(dir / "simple1.zip", earlier);

  // Killed as soon as its temporary file exists, long before 64 MiB are compressed.
  const test::ProcessResult run = test::RunShell(
      Quorvex("zip") +
          " & pid=$!; for i in $(seq 1000); do ls -a | grep -q '\\.tmp$' && break; sleep 0.01; "
          "done; kill -9 $pid; wait $pid; echo $?",
      dir.path());
  EXPECT_EQ(run.out, "137\n") << "killed by SIGKILL, not finished";
  EXPECT_EQ(test::ReadFileBytes(dir / "simple1.zip"), earlier);
  EXPECT_LE(CountEntries(dir.path()), 4u) << "at most one temporary file beside the three";
}

}  // namespace
}  // namespace quorvex
