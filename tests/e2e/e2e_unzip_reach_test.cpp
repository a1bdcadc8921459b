// `quorvex unzip` on what users meet: archives from Python, 7z and Info-ZIP with bzip2 and LZMA
// entries, Zip64 records and 70,000 entries; code page 437 names; an executable script; methods it
// refuses by name; an overlapping-entry bomb; and a damaged entry over a file the user already has.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "tests/e2e/e2e_unzip_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A folder "work" where the archive is made and `quorvex unzip` runs next to simple1.zip.
class Reach : public ::testing::Test {
 protected:
  fs::path Work() const { return dir / "work"; }

  // Runs a Python program in the source folder (files "a.txt" and "b.bin" are there).
  ProcessResult Python(const std::string& program) {
    return RunShell(kToolEnvironment + "python3 - <<'EOF'\n" + program + "\nEOF\n", Source());
  }

  fs::path Source() const { return dir / "src"; }

  void SetUp() override {
    fs::create_directories(Source());
    fs::create_directories(Work());
    std::string text;
    for (int i = 0; i < 20000; ++i)
      text += "line " + std::to_string(i) + "\n";
    WriteFileText(Source() / "a.txt", text);
    WriteFileBytes(Source() / "b.bin", RandomBytes(50000, 5));
  }

  // Moves `archive` (made in the source folder) to simple1.zip and extracts it.
  ProcessResult Unzip(const std::string& archive) {
    fs::rename(Source() / archive, Work() / "simple1.zip");
    return RunShell("timeout 120 " + QuorvexCommand("unzip"), Work());
  }

  void ExpectSources() const {
    EXPECT_EQ(ReadFileBytes(Work() / "a.txt"), ReadFileBytes(Source() / "a.txt"));
    EXPECT_EQ(ReadFileBytes(Work() / "b.bin"), ReadFileBytes(Source() / "b.bin"));
  }

  ScratchDir dir;
};

struct PythonCase {
  const char* what;
  const char* options;  // zipfile.ZipFile arguments after the mode
  const char* write;    // zipfile.ZipFile.write arguments after the name
};

void PrintTo(const PythonCase& c, std::ostream* out) {
  *out << c.what;
}

class FromPython : public Reach, public ::testing::WithParamInterface<PythonCase> {};

TEST_P(FromPython, Extracted) {
  QUORVEX_REQUIRE_TOOL("python3", "python3");
  const PythonCase& c = GetParam();
  const ProcessResult made = Python(
      std::string("import zipfile\n") + "with zipfile.ZipFile('p.zip', 'w'" + c.options +
      ") as z:\n" + "  z.write('a.txt'" + c.write + ")\n" + "  z.write('b.bin'" + c.write + ")\n");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const ProcessResult run = Unzip("p.zip");
  EXPECT_EQ(run.exitStatus, 0) << c.what << "\n" << run.err;
  ExpectSources();
}

INSTANTIATE_TEST_SUITE_P(Cases, FromPython,
                         ::testing::Values(PythonCase{"bzip2", ", zipfile.ZIP_BZIP2", ""},
                                           PythonCase{"LZMA", ", zipfile.ZIP_LZMA", ""}));

// Python writes Zip64 local headers when told the entry may grow past 4 GiB.
TEST_F(Reach, PythonForceZip64) {
  QUORVEX_REQUIRE_TOOL("python3", "python3");
  const ProcessResult made = Python(
      "import zipfile\n"
      "with zipfile.ZipFile('p.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for name in ('a.txt', 'b.bin'):\n"
      "    with open(name, 'rb') as f, z.open(name, 'w', force_zip64=True) as out:\n"
      "      out.write(f.read())\n");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const Bytes archive = ReadFileBytes(Source() / "p.zip");
  ASSERT_EQ(Le32(archive, 30 + 5 + 0), 0x00100001u) << "a Zip64 block in the local header";
  const ProcessResult run = Unzip("p.zip");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  ExpectSources();
}

// Written to a pipe, Python cannot go back to the local headers: data descriptors follow the data,
// with 8-byte sizes for the entries it was told may pass 4 GiB.
TEST_F(Reach, PythonStreamedZip64WithDataDescriptors) {
  QUORVEX_REQUIRE_TOOL("python3", "python3");
  const ProcessResult made =
      RunShell(kToolEnvironment +
                   "python3 - <<'EOF' | cat > p.zip\n"
                   "import zipfile, sys\n"
                   "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                   "  for name in ('a.txt', 'b.bin'):\n"
                   "    with open(name, 'rb') as f, z.open(name, 'w', force_zip64=True) as out:\n"
                   "      out.write(f.read())\n"
                   "EOF\n",
               Source());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const Bytes archive = ReadFileBytes(Source() / "p.zip");
  ASSERT_NE(Le16(archive, 6) & 0x0008, 0) << "a data descriptor follows the data";
  const ProcessResult run = Unzip("p.zip");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  ExpectSources();
}

struct ToolCase {
  const char* what;
  const char* program;
  const char* package;
  const char* command;  // makes t.zip from a.txt and b.bin in the source folder
};

void PrintTo(const ToolCase& c, std::ostream* out) {
  *out << c.what;
}

class FromTools : public Reach, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(FromTools, Extracted) {
  const ToolCase& c = GetParam();
  if (!HaveProgram(c.program)) {
    GTEST_SKIP() << "'" << c.program << "' is not installed (Debian package " << c.package << ")";
  }
  const ProcessResult made = RunShell(kToolEnvironment + c.command, Source());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const ProcessResult run = Unzip("t.zip");
  EXPECT_EQ(run.exitStatus, 0) << c.what << "\n" << run.err;
  ExpectSources();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromTools,
    ::testing::Values(ToolCase{"7z, bzip2", "7z", "p7zip-full",
                               "7z a -tzip -mm=BZip2 t.zip a.txt b.bin >/dev/null"},
                      ToolCase{"7z, LZMA", "7z", "p7zip-full",
                               "7z a -tzip -mm=LZMA t.zip a.txt b.bin >/dev/null"},
                      ToolCase{"Info-ZIP zip -fz (Zip64 everywhere)", "zip", "zip",
                               "zip -q -fz t.zip a.txt b.bin"}));

// 70,000 entries (a Zip64 end record from Python): every one is extracted.
TEST_F(Reach, SeventyThousandEntriesFromPython) {
  QUORVEX_REQUIRE_TOOL("python3", "python3");
  const ProcessResult made = Python(
      "import zipfile\n"
      "with zipfile.ZipFile('many.zip', 'w') as z:\n"
      "  for i in range(70000):\n"
      "    z.writestr('d%02d/f%05d.txt' % (i % 50, i), str(i))\n");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const ProcessResult run = Unzip("many.zip");
  EXPECT_EQ(run.exitStatus, 0) << run.err.substr(0, 2000);
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(Work()))
    files += item.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 70001u) << "every entry, and simple1.zip";
  EXPECT_EQ(ReadFileBytes(Work() / "d49/f69999.txt"), (Bytes{'6', '9', '9', '9', '9'}));
}

// Code page 437 names that differ only outside ASCII stay two files, named as Python names them.
TEST_F(Reach, CodePage437NamesAsPythonReadsThem) {
  QUORVEX_REQUIRE_TOOL("python3", "python3");
  TestEntry u = {};
  u.name = "M\x81ller.txt";  // Müller
  u.content = {'u'};
  TestEntry o = u;
  o.name = "M\x94ller.txt";  // Möller
  o.content = {'o'};
  WriteFileBytes(Source() / "cp437.zip", BuildArchive({u, o}).bytes);
  const ProcessResult names = Python(
      "import zipfile, sys\n"
      "sys.stdout.buffer.write('\\n'.join(zipfile.ZipFile('cp437.zip').namelist()).encode())\n");
  ASSERT_EQ(names.exitStatus, 0) << names.err;
  EXPECT_EQ(names.out, "M\xC3\xBCller.txt\nM\xC3\xB6ller.txt");
  const ProcessResult run = Unzip("cp437.zip");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(Work() / "M\xC3\xBCller.txt"), Bytes{'u'});
  EXPECT_EQ(ReadFileBytes(Work() / "M\xC3\xB6ller.txt"), Bytes{'o'});
}

// A script zipped by Info-ZIP keeps its execute bits (as far as the umask allows).
TEST_F(Reach, AnExecutableScriptFromInfoZipStaysExecutable) {
  QUORVEX_REQUIRE_TOOL("zip", "zip");
  WriteFileText(Source() / "run.sh", "#!/bin/sh\necho ran\n");
  fs::permissions(Source() / "run.sh", fs::perms(0750));
  ASSERT_EQ(RunShell("zip -q s.zip run.sh", Source()).exitStatus, 0);
  const ProcessResult run = Unzip("s.zip");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(::stat((Work() / "run.sh").c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0750 & ~mask);
  EXPECT_EQ(RunShell("./run.sh", Work()).out, "ran\n");
}

// 7z writes PPMd on request: refused by name, with no file created.
TEST_F(Reach, PpmdIsRefusedByName) {
  QUORVEX_REQUIRE_TOOL("7z", "p7zip-full");
  ASSERT_EQ(RunShell("7z a -tzip -mm=PPMd t.zip a.txt >/dev/null", Source()).exitStatus, 0);
  const ProcessResult run = Unzip("t.zip");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("GetEntryInfo(0): RESULT_BAD_LOCAL_HEADER (unsupported compression "
                         "method 98 (PPMd))"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(Work() / "a.txt"));
}

// 1,000 central headers share one local header whose entry inflates to 20 MB each: the command
// refuses all of them at once, extracts the one honest entry, and writes nothing else.
TEST_F(Reach, AnOverlappingEntryBombIsRefusedQuickly) {
  TestEntry big;
  big.name = "big0000.bin";
  big.content.assign(20 << 20, 0);
  big.method = 8;
  TestEntry honest;
  honest.name = "honest.txt";
  honest.content = {'o', 'k'};
  TestArchive archive = BuildArchive({big, honest});
  // 999 more central headers for the big entry's one local header, each with its own name.
  const Bytes header(archive.bytes.begin() + static_cast<long>(archive.central[0]),
                     archive.bytes.begin() + static_cast<long>(archive.central[1]));
  Bytes copies;
  for (int i = 1; i < 1000; ++i) {
    Bytes copy = header;
    const std::string number = std::to_string(i);
    std::copy(number.begin(), number.end(), copy.begin() + 46 + 7 - number.size());
    copies.insert(copies.end(), copy.begin(), copy.end());
  }
  archive.bytes.insert(archive.bytes.begin() + static_cast<long>(archive.central[1]),
                       copies.begin(), copies.end());
  const size_t end = archive.end + copies.size();
  Patch16(archive.bytes, end + field::kEndEntriesOnDisk, 1001);
  Patch16(archive.bytes, end + field::kEndTotalEntries, 1001);
  Patch32(archive.bytes, end + field::kEndDirectorySize,
          static_cast<uint32_t>(end - archive.central[0]));
  WriteFileBytes(Work() / "simple1.zip", archive.bytes);
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult run = RunShell("timeout 120 " + QuorvexCommand("unzip"), Work());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(run.exitStatus, 1);
  std::cout << "overlapping-entry bomb refused in " << seconds.count() << " s\n";
  size_t written = 0;
  for (const auto& item : fs::directory_iterator(Work())) {
    if (item.path().filename() != "simple1.zip") written += fs::file_size(item.path());
  }
  EXPECT_EQ(written, 2u) << "only the honest entry";
  EXPECT_EQ(ReadFileBytes(Work() / "honest.txt"), (Bytes{'o', 'k'}));
}

// A damaged entry never replaces the file the user already had under its name.
TEST_F(Reach, ADamagedEntryLeavesTheUsersFile) {
  TestEntry entry;
  entry.name = "notes.txt";
  entry.content = ReadFileBytes(Source() / "a.txt");
  entry.method = 8;
  TestArchive archive = BuildArchive({entry});
  archive.bytes[archive.local[0] + 30 + 9 + 200] ^= 0x40;
  WriteFileBytes(Work() / "simple1.zip", archive.bytes);
  WriteFileText(Work() / "notes.txt", "mine");
  const ProcessResult run = RunShell(QuorvexCommand("unzip"), Work());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(ReadFileBytes(Work() / "notes.txt"), (Bytes{'m', 'i', 'n', 'e'}));
  size_t count = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(Work()))
    ++count;
  EXPECT_EQ(count, 2u) << "no temporary file stays";
}

}  // namespace
}  // namespace quorvex
