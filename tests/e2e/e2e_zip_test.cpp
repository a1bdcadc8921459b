// `quorvex zip` against the tools people use to read archives: Info-ZIP's unzip and Python's
// zipfile must accept every archive, and the layout must be exactly what the records promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/text.h"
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

// Every peer on this machine must accept the archive and find `entries` entries in it, each
// with its data intact (tested by each tool's own CRC check).
void ExpectPeersAccept(const fs::path& folder, size_t entries) {
  const test::ProcessResult unzip = test::RunShell("unzip -tq simple1.zip", folder);
  EXPECT_EQ(unzip.exitStatus, 0) << unzip.out << unzip.err;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
  const test::ProcessResult python = test::RunShell(
      "python3 -c \"import zipfile\n"
      "z = zipfile.ZipFile('simple1.zip')\n"
      "assert z.testzip() is None\n"
      "print(len(z.infolist()))\"",
      folder);
  EXPECT_EQ(python.out, std::to_string(entries) + "\n") << python.err;
  if (test::HaveProgram("7z")) {
    const test::ProcessResult sevenZip = test::RunShell("7z t simple1.zip", folder);
    EXPECT_EQ(sevenZip.exitStatus, 0) << sevenZip.out << sevenZip.err;
    EXPECT_NE(sevenZip.out.find("Everything is Ok"), std::string::npos) << sevenZip.out;
  } else {
    ADD_FAILURE() << "7z is not installed (Debian package p7zip-full)";
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEX_SKIP_WHEN_SANITIZED() \
  GTEST_SKIP() << "gigabytes through a sanitized build take too long; the Release suite runs this"
#else
#define QUORVEX_SKIP_WHEN_SANITIZED() \
  do {                                \
  } while (0)
#endif

// A source of 5 GiB: its sizes need Zip64 fields in both headers. The source is sparse; the disk
// needs room only for the archive, unless the file system cannot keep a file sparse.
TEST(ZipSixtyFour, ASourceOfFiveGibibytesIsReadBackByEveryPeer) {
  QUORVEX_SKIP_WHEN_SANITIZED();
  test::ScratchDir dir;
  constexpr uintmax_t kSize = uintmax_t{5} << 30;
  if (fs::space(dir.path()).available < (uintmax_t{1} << 30)) {
    GTEST_SKIP() << "less than 1 GiB free under " << dir.path() << ": not enough for this test";
  }
  test::WriteFileText(dir / "simple.jpg", "small");
  {
    auto file = platform::File::CreateForWriting(u"simple.txt");
    ASSERT_TRUE(file);
  }
  fs::resize_file(dir / "simple.txt", kSize);
  const test::ProcessResult run = test::RunShell(Quorvex("zip"), dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const test::ProcessResult sizes = test::RunShell(
      "python3 -c \"import zipfile\n"
      "print([(i.filename, i.file_size) for i in zipfile.ZipFile('simple1.zip').infolist()])\"",
      dir.path());
  EXPECT_EQ(sizes.out, "[('znsimple.jpg', 5), ('znsimple.txt', 5368709120)]\n") << sizes.err;
  ExpectPeersAccept(dir.path(), 2);
}

// A source that grows while it is read, past what its header (sized by what the source announced
// when it was opened) can describe: the entry fails and is cut off again, and the archive is whole
// without it. simple.txt announces 3 GiB and is grown to 5 GiB once its data flows into the archive
// (a scratch file past 64 KiB), so never before it was opened and described.
TEST(ZipSixtyFour, ASourceThatGrowsPastItsHeaderIsCutOffAndTheArchiveStaysWhole) {
  QUORVEX_SKIP_WHEN_SANITIZED();
  test::ScratchDir dir;
  test::WriteFileText(dir / "simple.jpg", "small");
  {
    auto file = platform::File::CreateForWriting(u"simple.txt");
    ASSERT_TRUE(file);
  }
  fs::resize_file(dir / "simple.txt", uintmax_t{3} << 30);
  const test::ProcessResult run = test::RunShell(
      Quorvex("zip") +
          " & pid=$!; for i in $(seq 1000); do "
          "[ -n \"$(find . -maxdepth 1 -name '*.tmp' -size +64k)\" ] && break; sleep 0.01; "
          "done; truncate -s 5G simple.txt; wait $pid",
      dir.path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "quorvex: AddEntry(\"znsimple.txt\", \"simple.txt\"): RESULT_WRITE_FAILED\n");
  const test::Bytes archive = test::ReadFileBytes(dir / "simple1.zip");
  EXPECT_LT(archive.size(), 1000u) << "nothing of the grown entry is left in the file";
  ExpectPeersAccept(dir.path(), 1);
}

// Entries whose local headers begin past 4 GiB need their offsets, and the directory its offset,
// in Zip64 records. The first 5 GiB of the archive are a hole no record refers to.
TEST(ZipSixtyFour, OffsetsPastFourGibibytesAreReadBackByEveryPeer) {
  QUORVEX_SKIP_WHEN_SANITIZED();
  test::ScratchDir dir;
  test::WriteFileText(dir / "simple.txt", "some text, some text, some text");
  ArchiveWriter writer;
  ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
  ASSERT_EQ(AddEntry(writer, "first.txt", "simple.txt"), RESULT_OK);
  ASSERT_TRUE(SeekOutput(writer, uint64_t{5} << 30));
  ASSERT_EQ(AddEntry(writer, "far.txt", "simple.txt"), RESULT_OK);
  ASSERT_EQ(AddEntry(writer, "farther.zip", "simple.txt"), RESULT_OK);
  ASSERT_EQ(CloseWriter(writer), RESULT_OK);
  ExpectPeersAccept(dir.path(), 3);
}

// More entries than the end record's 16-bit count holds. Exactly 65,535 still fit it, as they
// always did.
TEST(ZipSixtyFour, MoreThan65535EntriesAreReadBackByEveryPeer) {
  test::ScratchDir dir;
  test::WriteFileText(dir / "source.txt", "one line of text\n");
  for (const uint32_t count : {65'535u, 70'000u}) {
    SCOPED_TRACE(count);
    ArchiveWriter writer;
    ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name =
          "d/" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i) + ".txt";
      ASSERT_EQ(AddEntry(writer, name, "source.txt"), RESULT_OK) << i;
    }
    ASSERT_EQ(CloseWriter(writer), RESULT_OK);
    const test::Bytes archive = test::ReadFileBytes(dir / "simple1.zip");
    const bool zip64 = count > 0xFFFF;
    EXPECT_EQ(test::Le16(archive, archive.size() - 22 + 10), zip64 ? 0xFFFF : count);
    EXPECT_EQ(test::Le32(archive, archive.size() - 22 - 20) == 0x07064B50u, zip64);
    ExpectPeersAccept(dir.path(), count);
  }
}

}  // namespace
}  // namespace quorvex
