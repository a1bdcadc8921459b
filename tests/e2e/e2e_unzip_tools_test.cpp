// `quorvex unzip` on archives that real tools made at test time: the extracted tree equals what
// Info-ZIP's unzip extracts from the same archive, contents and file modification times alike.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/e2e_unzip_support.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Subfolders, an empty folder, an empty file, small and chunk-crossing files, incompressible
// ".bin" files (which the tools are told to store), and UTF-8 names; each file with its own
// modification time.
void MakeSourceTree(const fs::path& root) {
  fs::create_directories(root / "sub/deeper");
  fs::create_directories(root / "empty folder");
  fs::create_directories(root / "\xC3\xBCn\xC3\xAF/caf\xC3\xA9");  // ünï/café
  WriteFileText(root / "sub/a.txt", "alpha\n");
  WriteFileText(root / "empty.txt", "");
  std::string numbers;
  for (int i = 0; i < 60000; ++i)
    numbers += std::to_string(i) + (i % 10 == 9 ? "\n" : " ");
  WriteFileText(root / "numbers.txt", numbers);
  WriteFileBytes(root / "sub/deeper/random.bin", RandomBytes(70000, 11));
  WriteFileBytes(root / "sub/deeper/small.bin", RandomBytes(100, 12));
  WriteFileText(root / "\xC3\xBCn\xC3\xAF/caf\xC3\xA9/na\xC3\xAFve \xE2\x82\xAC.txt", "euro\n");
  int64_t seconds = 1'000'000'000;  // 2001-09-09, a Sunday
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) SetModificationSeconds(item.path(), seconds += 3601);
  }
}

class ToolArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("unzip")) {
      GTEST_SKIP() << "'unzip' is not installed (Debian package unzip); the extracted trees are "
                      "compared with Info-ZIP unzip's";
    }
    MakeSourceTree(dir / "src");
  }

  // Extracts with both programs and compares the trees; with `exactTimes`, also with the source.
  void ExpectSameExtraction(const fs::path& archive, bool exactTimes) {
    const BothExtractions both = ExtractWithBoth(archive, dir / "extract");
    EXPECT_EQ(both.ours.exitStatus, 0) << both.ours.err;
    EXPECT_EQ(both.theirs.exitStatus, 0) << both.theirs.err;
    EXPECT_EQ(both.oursTree, both.theirsTree);
    const TreeSnapshot source = Snapshot(dir / "src", exactTimes);
    EXPECT_EQ(Snapshot(dir / "extract/ours", exactTimes), source);
    EXPECT_GE(both.oursTree.size(), 11u);
  }

  ScratchDir dir;
};

TEST_F(ToolArchives, InfoZipZip) {
  QUORVEX_REQUIRE_TOOL("zip", "zip");
  // -n .bin stores the incompressible files; everything else is deflated.
  const ProcessResult made =
      RunShell(kToolEnvironment + "zip -q -r -n .bin ../infozip.zip .", dir / "src");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  ExpectSameExtraction(dir / "infozip.zip", true);  // "UT" blocks carry exact times
}

std::string PythonZip(const std::string& compression, bool unseekable) {
  return kToolEnvironment +
         "python3 - <<'EOF'\n"
         "import os, zipfile\n"
         "class Unseekable:\n"
         "    def __init__(self, f): self.f = f\n"
         "    def write(self, b): return self.f.write(b)\n"
         "    def flush(self): self.f.flush()\n"
         "with open('../python.zip', 'wb') as raw:\n"
         "    out = Unseekable(raw) if " +
         (unseekable ? "True" : "False") +
         " else raw\n"
         "    with zipfile.ZipFile(out, 'w', zipfile." +
         compression +
         ") as z:\n"
         "        for root, dirs, files in os.walk('.'):\n"
         "            dirs.sort()\n"
         "            for name in sorted(dirs) + sorted(files):\n"
         "                path = os.path.join(root, name)\n"
         "                z.write(path, os.path.relpath(path, '.'))\n"
         "print(sum(1 for i in zipfile.ZipFile('../python.zip').infolist() if i.flag_bits & 8))\n"
         "EOF\n";
}

struct PythonCase {
  const char* what;
  const char* compression;
  bool unseekable;
};

void PrintTo(const PythonCase& c, std::ostream* out) {
  *out << c.what;
}

class PythonArchives : public ToolArchives, public ::testing::WithParamInterface<PythonCase> {};

// Python writes no "UT" block: the DOS time (two-second steps, local time) decides, for both
// programs alike.
TEST_P(PythonArchives, ExtractLikeInfoZip) {
  QUORVEX_REQUIRE_TOOL("python3", "python3");
  const ProcessResult made =
      RunShell(PythonZip(GetParam().compression, GetParam().unseekable), dir / "src");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  // The count of entries with data descriptors (bit 3): the six files, when unseekable.
  if (GetParam().unseekable) {
    EXPECT_EQ(made.out, "6\n");
  } else {
    EXPECT_EQ(made.out, "0\n");
  }
  ExpectSameExtraction(dir / "python.zip", false);
}

INSTANTIATE_TEST_SUITE_P(Cases, PythonArchives,
                         ::testing::Values(PythonCase{"deflated", "ZIP_DEFLATED", false},
                                           PythonCase{"stored", "ZIP_STORED", false},
                                           PythonCase{"deflated to a non-seekable stream",
                                                      "ZIP_DEFLATED", true}),
                         [](const auto& info) {
                           return std::string(info.param.unseekable ? "Unseekable" : "") +
                                  info.param.compression;
                         });

TEST_F(ToolArchives, Bsdtar) {
  QUORVEX_REQUIRE_TOOL("bsdtar", "libarchive-tools");
  const ProcessResult made =
      RunShell(kToolEnvironment + "bsdtar --format zip -cf ../bsdtar.zip *", dir / "src");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  ExpectSameExtraction(dir / "bsdtar.zip", true);
}

TEST_F(ToolArchives, SevenZip) {
  QUORVEX_REQUIRE_TOOL("7z", "p7zip-full");
  const ProcessResult made =
      RunShell(kToolEnvironment + "7z a -tzip -bd -bso0 ../7z.zip *", dir / "src");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const BothExtractions both = ExtractWithBoth(dir / "7z.zip", dir / "extract");
  EXPECT_EQ(both.ours.exitStatus, 0) << both.ours.err;
  EXPECT_EQ(both.oursTree, both.theirsTree);
  EXPECT_EQ(Snapshot(dir / "extract/ours", false), Snapshot(dir / "src", false));
}

}  // namespace
}  // namespace quorvex
