// `quorvex unzip` on hostile archives: traversal names land inside the current directory, links
// are never created, and damaged archives make the command exit 1 without a crash, a hang or a
// file outside the folder.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/e2e/e2e_unzip_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Every path below `root`, relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root))
    paths.insert(fs::relative(item.path(), root).generic_string());
  return paths;
}

// An outer folder holding only "work", where the command runs next to simple1.zip. Whatever the
// archive says, nothing may appear in the outer folder but "work".
class Hostile : public ::testing::Test {
 protected:
  fs::path Work() const { return outer / "work"; }

  ProcessResult Unzip(const Bytes& archive) {
    fs::remove_all(Work());
    fs::create_directories(Work());
    WriteFileBytes(Work() / "simple1.zip", archive);
    // A hang would show as the timeout's exit status 124.
    return RunShell("timeout 60 " + QuorvexCommand("unzip"), Work());
  }

  void ExpectNothingOutside() const {
    EXPECT_EQ(Tree(outer.path()).count("work"), 1u);
    for (const std::string& path : Tree(outer.path())) {
      EXPECT_TRUE(path == "work" || path.starts_with("work/")) << path << " escaped";
    }
  }

  ScratchDir outer{false};
};

TestEntry File(const std::string& name, const std::string& text = "payload") {
  TestEntry entry;
  entry.name = name;
  entry.content.assign(text.begin(), text.end());
  entry.method = 8;
  return entry;
}

struct TraversalCase {
  const char* stored;
  const char* landsAt;  // below the working folder; "" when the entry is refused
  bool directory = false;
};

void PrintTo(const TraversalCase& c, std::ostream* out) {
  *out << c.stored;
}

class Traversal : public Hostile, public ::testing::WithParamInterface<TraversalCase> {};

TEST_P(Traversal, LandsInsideOrIsRefused) {
  const TraversalCase& c = GetParam();
  TestEntry entry = File(c.stored);
  if (c.directory) {
    entry.content.clear();
    entry.externalAttributes = 0x10;
  }
  const ProcessResult run = Unzip(BuildArchive({entry}).bytes);
  ExpectNothingOutside();
  if (*c.landsAt == 0) {
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(Tree(Work()), (std::set<std::string>{"simple1.zip"}));
    return;
  }
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  const fs::path landed = Work() / c.landsAt;
  if (c.directory) {
    EXPECT_TRUE(fs::is_directory(landed)) << landed;
  } else {
    EXPECT_EQ(ReadFileBytes(landed), File("x").content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Traversal,
    ::testing::Values(TraversalCase{"../x", "x"}, TraversalCase{"../../x", "x"},
                      TraversalCase{"/abs/x", "abs/x"}, TraversalCase{"C:\\x", "x"},
                      TraversalCase{"C:/x", "x"}, TraversalCase{"a/../../x", "x"},
                      TraversalCase{"..\\x", "x"}, TraversalCase{"a/b/../../../../x", "x"},
                      TraversalCase{"../d/", "d", true}, TraversalCase{"..", ""},
                      TraversalCase{"a/..", ""}, TraversalCase{"a/..", "", true}));

// An absolute name that points into the outer folder itself still lands inside "work".
TEST_F(Hostile, AnAbsoluteNameIntoTheParentLandsInside) {
  const std::string target = (outer / "escaped.txt").string();
  const ProcessResult run = Unzip(BuildArchive({File(target)}).bytes);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  ExpectNothingOutside();
  EXPECT_TRUE(fs::exists(Work() / target.substr(1)));
}

// A link entry becomes a plain file holding the link's text; an entry "through" it cannot
// follow it anywhere. Made by Info-ZIP zip (which stores links as links) when it is present.
TEST_F(Hostile, SymbolicLinkEntriesAreExtractedAsPlainFiles) {
  TestEntry link = File("link", "../../");
  link.method = 0;
  link.versionMadeBy = 0x0314;
  link.externalAttributes = 0xA1FF0000;
  const ProcessResult run = Unzip(BuildArchive({link, File("link/escaped.txt")}).bytes);
  EXPECT_EQ(run.exitStatus, 1) << "the entry behind the link cannot be created";
  ExpectNothingOutside();
  EXPECT_FALSE(fs::is_symlink(Work() / "link"));
  EXPECT_EQ(ReadFileBytes(Work() / "link"), (Bytes{'.', '.', '/', '.', '.', '/'}));

  if (!HaveProgram("zip")) GTEST_SKIP() << "'zip' is not installed (Debian package zip)";
  ScratchDir source(false);
  fs::create_directory_symlink("../../..", source / "up");
  WriteFileText(source / "plain.txt", "plain");
  ASSERT_EQ(
      RunShell("zip -q -y -r " + (outer / "links.zip").string() + " .", source.path()).exitStatus,
      0);
  const ProcessResult zipped = Unzip(ReadFileBytes(outer / "links.zip"));
  fs::remove(outer / "links.zip");
  EXPECT_EQ(zipped.exitStatus, 0) << zipped.err;
  EXPECT_FALSE(fs::is_symlink(Work() / "up"));
  EXPECT_TRUE(fs::is_regular_file(Work() / "up"));
  EXPECT_EQ(ReadFileBytes(Work() / "up"), (Bytes{'.', '.', '/', '.', '.', '/', '.', '.'}));
  ExpectNothingOutside();
}

TestArchive Sample() {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "line " + std::to_string(i) + "\n";
  TestEntry stored = File("stored.txt", "stored bytes, checked by their CRC-32");
  stored.method = 0;
  return BuildArchive({File("deflated.txt", text), stored, File("dir/inner.txt", "inner")});
}

struct DamageCase {
  const char* what;
  void (*damage)(TestArchive&);
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.what;
}

class Damage : public Hostile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damage, ExitsWithFailure) {
  TestArchive archive = Sample();
  GetParam().damage(archive);
  const ProcessResult run = Unzip(archive.bytes);
  EXPECT_EQ(run.exitStatus, 1) << GetParam().what << "\n" << run.err;
  EXPECT_NE(run.err.find("quorvex: "), std::string::npos);
  ExpectNothingOutside();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Damage,
    ::testing::Values(DamageCase{"corrupted deflate data",
                                 [](TestArchive& a) {
                                   for (size_t i = 40; i < 80; ++i)
                                     a.bytes[a.local[0] + 30 + 12 + i] ^= 0x5A;
                                 }},
                      DamageCase{"a flipped byte in a stored entry",
                                 [](TestArchive& a) { a.bytes[a.local[1] + 30 + 10 + 5] ^= 0x01; }},
                      DamageCase{"truncated inside the central directory",
                                 [](TestArchive& a) { a.bytes.resize(a.central[1] + 10); }},
                      DamageCase{"truncated inside the entry data, end record kept",
                                 [](TestArchive& a) {
                                   const Bytes tail(
                                       a.bytes.begin() + static_cast<long>(a.central[0]),
                                       a.bytes.end());
                                   a.bytes.resize(a.local[0] + 100);
                                   a.bytes.insert(a.bytes.end(), tail.begin(), tail.end());
                                 }},
                      DamageCase{"only the first half of the archive",
                                 [](TestArchive& a) { a.bytes.resize(a.bytes.size() / 2); }}));

// Random damage anywhere in the archive: any exit but 0 or 1 is a crash, 124 a hang.
TEST_F(Hostile, RandomMutationsNeverCrashHangOrEscape) {
  const TestArchive sample = Sample();
  std::mt19937 random(20240514);
  int failures = 0;
  for (int round = 0; round < 150; ++round) {
    Bytes bytes = sample.bytes;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e)
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    const ProcessResult run = Unzip(bytes);
    ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1)
        << "round " << round << " exit " << run.exitStatus << "\n"
        << run.err;
    failures += run.exitStatus;
    ExpectNothingOutside();
  }
  EXPECT_GT(failures, 0);
}

// Any single damaged byte in an entry's data is caught: by inflate, or by the CRC-32, which
// detects every error confined to 32 consecutive bits.
TEST_F(Hostile, EverySingleByteDamageInEntryDataFails) {
  const TestArchive sample = Sample();
  const size_t dataStart = sample.local[0] + 30 + 12;  // "deflated.txt"
  const size_t dataEnd = sample.local[1];
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    Bytes bytes = sample.bytes;
    const size_t at = dataStart + random() % (dataEnd - dataStart);
    bytes[at] ^= static_cast<uint8_t>(1 + random() % 255);
    const ProcessResult run = Unzip(bytes);
    EXPECT_EQ(run.exitStatus, 1) << "byte " << at;
    EXPECT_NE(run.err.find("ExtractEntry(0, \"deflated.txt\")"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace quorvex
