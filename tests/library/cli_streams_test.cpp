// The archive commands on streams: entries' content on standard output (cat, extract -p); archives
// written to standard output and read from standard input, with the peer tools on either side;
// source names from standard input.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
// The same from a file and from a pipe, which is walked as it arrives.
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
  for (const std::string& cat : {Program() + " cat d.zip", "cat d.zip | " + Program() + " cat -"}) {
    const test::ProcessResult run = RunShell(cat, scratch.path());
    EXPECT_EQ(run.exitStatus, 1) << cat;
    EXPECT_NE(run.err.find("bad.txt"), std::string::npos) << cat << ": " << run.err;
    EXPECT_NE(run.err.find("CRC"), std::string::npos) << cat << ": " << run.err;
    // The damaged entry is one piece, which its check withholds.
    EXPECT_EQ(run.out, std::string(50, 'g')) << cat;

    const test::ProcessResult none = RunShell(cat + " missing", scratch.path());
    EXPECT_EQ(none.exitStatus, 1) << cat;
    EXPECT_EQ(none.out, "") << cat;
    EXPECT_NE(none.err.find("no entry matches"), std::string::npos) << cat << ": " << none.err;
  }
  EXPECT_EQ(RunShell(Program() + " cat nothing.zip", scratch.path()).exitStatus, 3);
  EXPECT_EQ(RunShell("echo nothing | " + Program() + " cat -", scratch.path()).exitStatus, 3);
}

// A pipe is walked, not kept whole first: a stream cut before its central directory still gives
// the entries it held, and then says what is missing.
TEST(ContentToStandardOutputFaults, PipeIsWalkedAsItArrives) {
  ScratchDir scratch;
  test::TestEntry first, second;
  first.name = "1.txt";
  first.content = Bytes(300, '1');
  second.name = "2.txt";
  second.content = Bytes(200, '2');
  first.method = second.method = 8;
  test::TestArchive archive = test::BuildArchive({first, second});
  archive.bytes.resize(archive.central[0]);
  test::WriteFileBytes(scratch / "cut.zip", archive.bytes);
  const test::ProcessResult run =
      RunShell("cat cut.zip | " + Program() + " extract -p - 2.txt", scratch.path());
  EXPECT_EQ(run.out, std::string(200, '2'));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("without a central directory"), std::string::npos) << run.err;
}

// A walk cannot read encrypted entries: cat refuses them from a pipe as extract does, and with a
// password option keeps the piped archive whole first and reads them as from a file. One it was
// not asked for it passes over, where the header says where it ends.
TEST(ContentToStandardOutputFaults, EncryptedEntriesOfAPipeNeedAPasswordOption) {
  ScratchDir scratch;
  MakeSources(scratch.path());
  test::WriteFileText(scratch / "pw", "secret\n");
  ASSERT_EQ(
      RunShell(Program() + " create -q -e --password-file pw e.zip src", scratch.path()).exitStatus,
      0);
  const test::ProcessResult refused =
      RunShell("cat e.zip | " + Program() + " cat - src/a.txt", scratch.path());
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("encrypted entries cannot be read from a stream"), std::string::npos)
      << refused.err;
  const test::ProcessResult read =
      RunShell("cat e.zip | " + Program() + " cat --password-file pw - src/a.txt", scratch.path());
  EXPECT_EQ(read.exitStatus, 0) << read.err;
  EXPECT_EQ(read.out, "first\n");
  // Info-ZIP states an encrypted entry's sizes in its header: one not asked for is passed over.
  if (test::HaveProgram("zip")) {
    ASSERT_EQ(RunShell("zip -q m.zip src/a.txt && zip -q -P pw m.zip src/sub/n.txt && "
                       "zip -q m.zip src/r.bin",
                       scratch.path())
                  .exitStatus,
              0);
    const test::ProcessResult passed =
        RunShell("cat m.zip | " + Program() + " cat - src/a.txt src/r.bin", scratch.path());
    EXPECT_EQ(passed.exitStatus, 0) << passed.err;
    EXPECT_TRUE(passed.out == "first\n" + Text(test::ReadFileBytes(scratch / "src/r.bin")));
  }
}

// The files of src/ below `root`, as relative paths with their contents.
std::map<std::string, Bytes> FilesBelow(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).generic_string()] = test::ReadFileBytes(entry.path());
    }
  }
  return files;
}

// Our stream, read by the peers: piped into a file (unzip, 7z and Python read files) and through
// a pipe (bsdtar); every local header has bit 3, and the jobs change no byte.
TEST(StreamedArchive, PeersReadWhatCreateWritesToAPipe) {
  ScratchDir scratch;
  MakeSources(scratch.path());
  std::vector<Bytes> streams;
  for (const std::string jobs : {"-j 1", "-j 4"}) {
    const test::ProcessResult made =
        RunShell(Program() + " create " + jobs + " - src | cat > s.zip", scratch.path());
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_NE(made.err.find("created -"), std::string::npos) << "the summary goes to stderr";
    const Bytes bytes = test::ReadFileBytes(scratch / "s.zip");
    streams.push_back(bytes);
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_TRUE(test::Le16(bytes, test::field::kLocalFlags) & 0x0008);
    if (test::HaveProgram("unzip")) {
      EXPECT_EQ(RunShell("unzip -tq s.zip", scratch.path()).exitStatus, 0) << jobs;
    }
    if (test::HaveProgram("python3")) {
      EXPECT_EQ(RunShell("python3 -c \"import zipfile,sys; sys.exit(zipfile.ZipFile('s.zip')"
                         ".testzip() is not None)\"",
                         scratch.path())
                    .exitStatus,
                0)
          << jobs;
    }
    if (test::HaveProgram("7z")) {
      EXPECT_EQ(RunShell("7z t s.zip >/dev/null", scratch.path()).exitStatus, 0) << jobs;
    }
    if (test::HaveProgram("bsdtar")) {
      fs::remove_all(scratch / "bsd");
      fs::create_directories(scratch / "bsd");
      ASSERT_EQ(RunShell("cat s.zip | bsdtar -xf - -C bsd", scratch.path()).exitStatus, 0);
      EXPECT_EQ(FilesBelow(scratch / "bsd/src"), FilesBelow(scratch / "src")) << jobs;
    }
  }
  EXPECT_TRUE(streams[0] == streams[1]) << "-j 4 wrote other bytes than -j 1";
}

// Encrypted entries on a stream: the descriptors count what the cipher adds, so 7z and bsdtar
// read them with the password, AES and ZipCrypto alike.
TEST(StreamedArchive, PeersReadEncryptedEntriesCreateWritesToAPipe) {
  ScratchDir scratch;
  MakeSources(scratch.path());
  test::WriteFileText(scratch / "password", "stream secret\n");
  for (const std::string scheme : {"aes256", "zipcrypto"}) {
    const test::ProcessResult made = RunShell(Program() + " create -q --encrypt=" + scheme +
                                                  " --password-file password - src | cat > e.zip",
                                              scratch.path());
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(
        RunShell(Program() + " test -q --password-file password e.zip", scratch.path()).exitStatus,
        0)
        << scheme;
    if (test::HaveProgram("7z")) {
      EXPECT_EQ(RunShell("7z t '-pstream secret' e.zip >/dev/null", scratch.path()).exitStatus, 0)
          << scheme;
    }
    if (test::HaveProgram("bsdtar")) {
      fs::remove_all(scratch / "bsd");
      fs::create_directories(scratch / "bsd");
      ASSERT_EQ(RunShell("bsdtar --passphrase 'stream secret' -xf e.zip -C bsd", scratch.path())
                    .exitStatus,
                0)
          << scheme;
      EXPECT_EQ(FilesBelow(scratch / "bsd/src"), FilesBelow(scratch / "src")) << scheme;
    }
  }
}

// The peers' streams, read by ours from a pipe: list and test walk them, extract writes them.
TEST(StreamedArchive, OursReadsWhatPeersWriteToAPipe) {
  ScratchDir scratch;
  MakeSources(scratch.path());
  std::vector<std::string> writers = {Program() + " create -q - src"};
  if (test::HaveProgram("zip")) writers.push_back("zip -qr - src");
  if (test::HaveProgram("bsdtar")) writers.push_back("bsdtar -cf - --format zip src");
  if (test::HaveProgram("python3")) {
    // Python's writer on a stream it cannot position: data descriptors, stored and deflated.
    writers.push_back(
        "python3 -c \"import zipfile,sys,os\n"
        "class Pipe:\n"
        "  def write(s,b): return sys.stdout.buffer.write(b)\n"
        "  def flush(s): sys.stdout.buffer.flush()\n"
        "z=zipfile.ZipFile(Pipe(),'w')\n"
        "for d,_,fs in os.walk('src'):\n"
        "  for f in sorted(fs): z.write(os.path.join(d,f), compress_type=zipfile.ZIP_STORED "
        "if f.endswith('.bin') else zipfile.ZIP_DEFLATED)\n"
        "z.close()\"");
    // bzip2 and LZMA, whose data ends where their own stream says.
    writers.push_back(
        "python3 -c \"import zipfile,sys,os\n"
        "class Pipe:\n"
        "  def write(s,b): return sys.stdout.buffer.write(b)\n"
        "  def flush(s): sys.stdout.buffer.flush()\n"
        "z=zipfile.ZipFile(Pipe(),'w')\n"
        "for d,_,fs in os.walk('src'):\n"
        "  for f in sorted(fs): z.write(os.path.join(d,f), compress_type=zipfile.ZIP_BZIP2 "
        "if f.endswith('.bin') else zipfile.ZIP_LZMA)\n"
        "z.close()\"");
  }
  for (const std::string& writer : writers) {
    const test::ProcessResult tested =
        RunShell(writer + " | " + Program() + " test -", scratch.path());
    EXPECT_EQ(tested.exitStatus, 0) << writer << "\n" << tested.err;
    EXPECT_NE(tested.out.find("No errors"), std::string::npos) << tested.out;
    const test::ProcessResult listed =
        RunShell(writer + " | " + Program() + " list -", scratch.path());
    EXPECT_EQ(listed.exitStatus, 0) << writer << "\n" << listed.err;
    EXPECT_NE(listed.out.find("src/sub/n.txt"), std::string::npos) << listed.out;
    fs::remove_all(scratch / "out");
    const test::ProcessResult extracted =
        RunShell(writer + " | " + Program() + " extract -q - -d out", scratch.path());
    EXPECT_EQ(extracted.exitStatus, 0) << writer << "\n" << extracted.err;
    EXPECT_EQ(FilesBelow(scratch / "out/src"), FilesBelow(scratch / "src")) << writer;
  }
  // cat walks the same streams: one entry's content, nothing else on standard output.
  const std::string random = Text(test::ReadFileBytes(scratch / "src/r.bin"));
  for (const std::string& writer : writers) {
    const test::ProcessResult binary =
        RunShell(writer + " | " + Program() + " cat - src/r.bin", scratch.path());
    EXPECT_EQ(binary.exitStatus, 0) << writer << "\n" << binary.err;
    EXPECT_TRUE(binary.out == random) << writer << ": " << binary.out.size() << " bytes";
    const test::ProcessResult text =
        RunShell(writer + " | " + Program() + " extract -p - 'src/sub/*'", scratch.path());
    EXPECT_EQ(text.exitStatus, 0) << writer << "\n" << text.err;
    EXPECT_EQ(text.out, "nested\n") << writer;
  }
  // Standard input that is a file is read as one.
  EXPECT_EQ(RunShell(Program() + " test -q - < src.zip", scratch.path()).exitStatus, 0);
  const test::ProcessResult piped =
      RunShell("cat src.zip | " + Program() + " cat - src/a.txt", scratch.path());
  EXPECT_EQ(piped.out, "first\n") << piped.err;
}

// A stream whose central directory does not match what it held is reported, and fails test.
TEST(StreamedArchive, DirectoryThatDisagreesIsReported) {
  ScratchDir scratch;
  test::TestEntry one, two;
  one.name = "one.txt";
  one.content = Bytes(100, '1');
  two.name = "two.txt";
  two.content = Bytes(100, '2');
  test::TestArchive archive = test::BuildArchive({one, two});
  test::Patch32(archive.bytes, archive.central[1] + test::field::kCentralLocalOffset, 0);
  test::WriteFileBytes(scratch / "lying.zip", archive.bytes);
  const test::ProcessResult run =
      RunShell("cat lying.zip | " + Program() + " test -", scratch.path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("two.txt"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("offset"), std::string::npos) << run.err;
}

// Extraction from a pipe keeps every entry below its folder, never writes through a link, and
// leaves nothing of an entry whose CRC-32 is wrong; what came before it stays.
TEST(StreamedArchive, ExtractionFromAPipeKeepsItsChecks) {
  ScratchDir scratch;
  const auto stored = [](std::string name, std::string text) {
    test::TestEntry entry;
    entry.name = std::move(name);
    entry.content = Bytes(text.begin(), text.end());
    entry.zerosInLocalHeader = entry.descriptor = true;  // as streaming writers leave them
    return entry;
  };
  const std::vector<test::TestEntry> entries = {
      stored("../up.txt", "up"), stored("/root.txt", "root"), stored("linked/in.txt", "in"),
      stored("bad.txt", "bad")};
  test::TestArchive archive = test::BuildArchive(entries);
  archive.bytes[archive.local[3] + 30 + entries[3].name.size()] ^= 0x20;  // bad.txt's first byte
  test::WriteFileBytes(scratch / "a.zip", archive.bytes);
  fs::create_directories(scratch / "out");
  fs::create_directories(scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "out/linked");
  const test::ProcessResult run =
      RunShell("cat a.zip | " + Program() + " extract -q - -d out", scratch.path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(Text(test::ReadFileBytes(scratch / "out/up.txt")), "up");
  EXPECT_EQ(Text(test::ReadFileBytes(scratch / "out/root.txt")), "root");
  EXPECT_FALSE(fs::exists(scratch / "up.txt"));
  EXPECT_TRUE(fs::is_empty(scratch / "elsewhere")) << "written through a link";
  EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(scratch / "out/bad.txt"));
  EXPECT_NE(run.err.find("bad.txt"), std::string::npos) << run.err;

  // --skip-existing keeps what is there; the default replaces it.
  test::WriteFileText(scratch / "out/up.txt", "mine");
  RunShell("cat a.zip | " + Program() + " extract -q --skip-existing - -d out", scratch.path());
  EXPECT_EQ(Text(test::ReadFileBytes(scratch / "out/up.txt")), "mine");
  RunShell("cat a.zip | " + Program() + " extract -q - -d out", scratch.path());
  EXPECT_EQ(Text(test::ReadFileBytes(scratch / "out/up.txt")), "up");
}

TEST(NamesFromStandardInput, LinesOrNulSeparated) {
  ScratchDir scratch;
  MakeSources(scratch.path());
  const std::string list = Program() + " list -q ";
  ASSERT_EQ(RunShell("printf 'src/a.txt\\nsrc/sub\\r\\n' | " + Program() + " create -q -@ l.zip",
                     scratch.path())
                .exitStatus,
            0);
  const std::string lines = RunShell(list + "l.zip", scratch.path()).out;
  EXPECT_NE(lines.find("src/a.txt"), std::string::npos) << lines;
  EXPECT_NE(lines.find("src/sub/n.txt"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("r.bin"), std::string::npos) << lines;
  ASSERT_EQ(RunShell("printf 'src/r.bin\\0src/a.txt' | " + Program() +
                         " create -q --null -@ n.zip src/sub/n.txt",
                     scratch.path())
                .exitStatus,
            0);
  const std::string nul = RunShell(list + "n.zip", scratch.path()).out;
  for (const char* name : {"src/sub/n.txt", "src/r.bin", "src/a.txt"})
    EXPECT_NE(nul.find(name), std::string::npos) << name << "\n" << nul;
  EXPECT_EQ(RunShell("printf '' | " + Program() + " create -q -@ e.zip", scratch.path()).exitStatus,
            2);
  // add takes them the same way, into an archive that is there already.
  ASSERT_EQ(
      RunShell("printf 'src/r.bin\\0' | " + Program() + " add -q --null -@ l.zip", scratch.path())
          .exitStatus,
      0);
  const std::string added = RunShell(list + "l.zip", scratch.path()).out;
  for (const char* name : {"src/a.txt", "src/sub/n.txt", "src/r.bin"})
    EXPECT_NE(added.find(name), std::string::npos) << name << "\n" << added;
  EXPECT_EQ(RunShell("printf '' | " + Program() + " add -q -@ l.zip", scratch.path()).exitStatus,
            2);
}

}  // namespace
}  // namespace quorvex
