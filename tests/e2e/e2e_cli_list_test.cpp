// `quorvex list` of an archive holding every method the reader knows by name, comments, a link,
// Unix and DOS hosts and names that need escaping: the table (names, comments, the total in line
// with its columns) and the JSON (valid, UTC times, modes, link targets, comments); and the
// progress line, which fits the terminal it is drawn on.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_unzip_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

using test::Bytes;

constexpr uint16_t kUnixHost = 0x0314;  // made by Unix, version 2.0
constexpr uint16_t kDosHost = 0x0014;

test::TestEntry Entry(std::string name, uint16_t method, std::string content = "data") {
  test::TestEntry entry;
  entry.name = std::move(name);
  entry.content = Bytes(content.begin(), content.end());
  entry.method = method;
  // Methods without a decoder here only need bytes that say nothing.
  if (method != 0 && method != 8) entry.compressed = Bytes{1, 2, 3, 4};
  return entry;
}

// The AES block (0x9901) of an entry encrypted by AES-256 around deflated data.
Bytes AesBlock() {
  Bytes block;
  test::Put16(block, 0x9901);
  test::Put16(block, 7);
  test::Put16(block, 2);  // vendor version AE-2
  block.push_back('A');
  block.push_back('E');
  block.push_back(3);     // AES-256
  test::Put16(block, 8);  // deflated inside
  return block;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class ListOutput : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<test::TestEntry> entries = {
        Entry("stored.txt", 0),
        Entry("deflated.txt", 8),
        Entry("d64.bin", 9),
        Entry("bz.bin", 12),
        Entry("lzma.bin", 14),
        Entry("zstd.bin", 93),
        Entry("xz.bin", 95),
        Entry("ppmd.bin", 98),
        Entry("aes.bin", 99),
        Entry("run.sh", 0),
        Entry("link", 0, "target/file.txt"),
        Entry("dos.txt", 0),
        Entry("odd \"name\\\x01.txt", 0),
    };
    entries[8].flags = 1;  // encrypted
    entries[8].centralExtra = AesBlock();
    entries[8].compressed = Bytes(32, 0);  // room for salt, verifier and authentication code
    entries[1].comment = "the deflated one\nsecond line";
    entries[9].versionMadeBy = kUnixHost;
    entries[9].externalAttributes = 0100755u << 16;
    entries[10].versionMadeBy = kUnixHost;
    entries[10].externalAttributes = 0120777u << 16;
    entries[11].versionMadeBy = kDosHost;
    entries[11].externalAttributes = (0100644u << 16) | 0x20;  // a mode word a DOS host never means
    test::WriteFileBytes(dir / "all.zip",
                         test::BuildArchive(entries, 0, "archive comment\nline two").bytes);
  }

  test::ProcessResult List(const std::string& options) {
    return test::RunShell(test::QuorvexCommand("list " + options + " all.zip"), dir.path());
  }

  test::ScratchDir dir;
};

TEST_F(ListOutput, TableNamesEveryMethodAndShowsComments) {
  const test::ProcessResult run = List("");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  const std::string& heading = lines[0];
  const size_t methodColumn = heading.find("Method");
  // Each entry's row shows its method by name in the method column.
  const std::pair<const char*, const char*> kMethods[] = {
      {"stored.txt", "stored"}, {"deflated.txt", "deflate"}, {"d64.bin", "deflate64"},
      {"bz.bin", "bzip2"},      {"lzma.bin", "LZMA"},        {"zstd.bin", "zstd"},
      {"xz.bin", "xz"},         {"ppmd.bin", "method 98"},   {"aes.bin  (AES-256)", "deflate"}};
  for (const auto& [name, method] : kMethods) {
    const auto row = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.ends_with(std::string("  ") + name);
    });
    ASSERT_NE(row, lines.end()) << name << " in\n" << run.out;
    EXPECT_EQ(row->compare(methodColumn, std::string(method).size() + 1, method + std::string(" ")),
              0)
        << *row;
  }
  // The entry's comment under its row, in the name column; the archive comment after the total.
  const size_t nameColumn = heading.find("Name");
  EXPECT_NE(run.out.find("  deflated.txt\n" + std::string(nameColumn, ' ') + "the deflated one\n" +
                         std::string(nameColumn, ' ') + "second line\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("\nArchive comment:\n  archive comment\n  line two\n")) << run.out;
  // A name's control character is escaped, its backslash doubled.
  EXPECT_NE(run.out.find("odd \"name\\\\\\x01.txt"), std::string::npos) << run.out;

  // The total: the sums end where their columns end, the count stands in the name column.
  const auto total = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.ends_with(" 13 entries");
  });
  ASSERT_NE(total, lines.end()) << run.out;
  for (const char* column : {"Length", "Size", "Cmpr"}) {
    const size_t end = heading.find(column) + std::string(column).size();
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>((*total)[end - 1])) ||
                (*total)[end - 1] == '%')
        << column << "\n"
        << heading << "\n"
        << *total;
    EXPECT_EQ((*total)[end], ' ') << column << "\n" << heading << "\n" << *total;
  }
  EXPECT_EQ(total->find("13 entries"), nameColumn) << heading << "\n" << *total;
}

TEST_F(ListOutput, VerboseShowsWhereALinkPoints) {
  const test::ProcessResult run = List("-v");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("  link -> target/file.txt  (attributes"), std::string::npos) << run.out;
}

TEST_F(ListOutput, JsonCarriesMethodNamesUtcTimesModesLinksAndComments) {
  const test::ProcessResult run = List("--json");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 13u) << run.out;
  const auto has = [&](size_t index, const std::string& text) {
    EXPECT_NE(lines[index].find(text), std::string::npos) << text << " in\n" << lines[index];
  };
  // The builder's DOS time, 2024-05-14 13:47:30, read in the zone of kToolEnvironment (UTC).
  has(0, "\"method_name\":\"stored\"");
  has(0, "\"modified\":\"2024-05-14T13:47:30Z\"");
  has(1, "\"comment\":\"the deflated one\\u000asecond line\"");
  has(2, "\"method\":9,\"method_name\":\"deflate64\"");
  has(7, "\"method_name\":\"method 98\"");
  has(8, "\"method\":8,\"method_name\":\"deflate\",\"encryption\":\"AES-256\"");
  has(9, "\"mode\":\"0100755\"");
  has(9, "\"link_target\":null");
  has(10, "\"mode\":\"0120777\",\"link_target\":\"target/file.txt\"");
  has(11, "\"mode\":null");
  has(12, "\"name\":\"odd \\\"name\\\\\\u0001.txt\"");

  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 checks that every line is JSON";
  test::WriteFileText(dir / "list.json", run.out);
  test::WriteFileText(dir / "check.py",
                      "import json\n"
                      "names = [json.loads(line)['name'] for line in open('list.json')]\n"
                      "print(len(names), names[-1] == 'odd \"name\\\\\\x01.txt')\n");
  const test::ProcessResult parsed = test::RunShell("python3 check.py", dir.path());
  ASSERT_EQ(parsed.exitStatus, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "13 True\n");
}

TEST_F(ListOutput, NamesAloneOnePerLine) {
  const test::ProcessResult run = List("-1");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 13u) << run.out;
  EXPECT_EQ(lines[0], "stored.txt");
  EXPECT_EQ(lines[10], "link");
  EXPECT_EQ(lines[12], "odd \"name\\\\\\x01.txt");  // a control character: escaped

  // Without one, a name is printed as extract takes it back, backslash and all.
  test::WriteFileBytes(dir / "windows.zip", test::BuildArchive({Entry("dir\\file.txt", 0)}).bytes);
  const test::ProcessResult names =
      test::RunShell(test::QuorvexCommand("list --names windows.zip"), dir.path());
  EXPECT_EQ(names.out, "dir\\file.txt\n");
  const test::ProcessResult extracted = test::RunShell(
      test::QuorvexCommand("extract -q windows.zip -d out 'dir\\file.txt'"), dir.path());
  EXPECT_EQ(extracted.exitStatus, 0) << extracted.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "out/dir/file.txt"));
}

// On a terminal of any width, every drawing of the progress line fits in it, and a long name is
// shortened in its middle.
TEST(CliProgressWidth, EveryDrawingFitsTheTerminal) {
  if (!test::HaveProgram("script")) GTEST_SKIP() << "script(1) is needed for a terminal";
  test::ScratchDir dir;
  const std::string name = "a-file-whose-name-goes-on-and-on-far-past-the-width-of-the-end.txt";
  std::string text;
  for (int i = 0; text.size() < (6u << 20); ++i)
    text += std::to_string(i) + "\n";
  test::WriteFileText(dir / name, text);
  for (const int columns : {30, 60, 100}) {
    const std::string command = "COLUMNS=" + std::to_string(columns) +
                                " QUORVEX_PROGRESS_DELAY_MS=0 script -qec \"" +
                                test::QuorvexCommand("create -j 1 p.zip " + name) + "\" /dev/null";
    const test::ProcessResult run = test::RunShell(command, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Each drawing starts with a carriage return and the erasure of the line.
    constexpr std::string_view kRedraw = "\r\033[K";
    size_t drawings = 0;
    bool shortened = false;
    for (size_t at = run.out.find(kRedraw); at != std::string::npos;) {
      const size_t from = at + kRedraw.size();
      const size_t next = run.out.find_first_of("\r\n", from);
      const std::string drawn = run.out.substr(from, next - from);
      if (drawn.starts_with("adding ")) {  // not the summary printed after the line's erasure
        ++drawings;
        EXPECT_LT(drawn.size(), static_cast<size_t>(columns)) << drawn;
        shortened |= drawn.find("a-file-w") != std::string::npos &&
                     drawn.find("...") != std::string::npos && drawn.ends_with("end.txt");
      }
      at = run.out.find(kRedraw, from);
    }
    EXPECT_GT(drawings, 0u) << columns << " columns:\n" << run.out;
    if (columns == 100) {
      EXPECT_TRUE(shortened) << run.out;
    }
    std::filesystem::remove(dir / "p.zip");
  }
}

}  // namespace
}  // namespace quorvex
