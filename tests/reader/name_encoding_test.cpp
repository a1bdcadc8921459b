// Names stored in other code pages, without the UTF-8 flag: one archive per code page, whose
// names differ only outside ASCII, is read with the page chosen for it; a named page decodes
// them as told; a Shift-JIS trail byte 0x5C never splits a name; and names that no common page
// reads plausibly stay code page 437.
#include <gtest/gtest.h>

#include "reader/archive_reader.h"
#include "reader/name_encoding.h"
#include "tests/reader/reader_fixture.h"

namespace quorvex {
namespace {

using namespace test;

struct NamePair {
  std::string stored;
  std::string expected;  // UTF-8
};

struct CodePageCase {
  const char* page;
  std::vector<NamePair> names;
};

void PrintTo(const CodePageCase& c, std::ostream* out) {
  *out << c.page;
}

const CodePageCase kCodePageCases[] = {
    {"CP932",
     {{"\x83"
       "f\x81[\x83^.txt",
       "データ.txt"},
      {"\x8E\x91\x97\xBF.txt", "資料.txt"},
      {"\x83\\"
       "\x98"
       "A.txt",
       "ソ連.txt"}}},
    {"CP936",
     {{"\xB1\xA8\xB8\xE6.txt", "报告.txt"},
      {"\xCA\xFD\xBE\xDD.txt", "数据.txt"},
      {"\xBB\xE1\xD2\xE9.txt", "会议.txt"}}},
    {"CP949",
     {{"\xBA\xB8\xB0\xED\xBC\xAD.txt", "보고서.txt"},
      {"\xC0\xDA\xB7\xE1.txt", "자료.txt"},
      {"\xC8\xB8\xC0\xC7\xB7\xCF.txt", "회의록.txt"}}},
    {"CP950",
     {{"\xB3\xF8\xA7i.txt", "報告.txt"},
      {"\xB8\xEA\xAE\xC6.txt", "資料.txt"},
      {"\xB7|\xC4\xB3.txt", "會議.txt"}}},
    {"CP866",
     {{"\xAE\xE2\xE7\xF1\xE2.txt", "отчёт.txt"},
      {"\xA4\xA0\xAD\xAD\xEB\xA5.txt", "данные.txt"},
      {"\x8F\xE0\xA8\xA2\xA5\xE2.txt", "Привет.txt"}}},
    {"CP1251",
     {{"\xEE\xF2\xF7\xB8\xF2.txt", "отчёт.txt"},
      {"\xE4\xE0\xED\xED\xFB\xE5.txt", "данные.txt"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2.txt", "Привет.txt"}}},
    {"KOI8-R",
     {{"\xCF\xD4\xDE\xA3\xD4.txt", "отчёт.txt"},
      {"\xC4\xC1\xCE\xCE\xD9\xC5.txt", "данные.txt"},
      {"\xF0\xD2\xC9\xD7\xC5\xD4.txt", "Привет.txt"}}},
    {"CP1252",
     {{"caf\xE9.txt", "café.txt"},
      {"d\xE9j\xE0.txt", "déjà.txt"},
      {"\xDC"
       "bersicht.txt",
       "Übersicht.txt"}}},
    {"CP437",
     {{"M\x81ller.txt", "Müller.txt"},
      {"M\x84\xE1ig.txt", "Mäßig.txt"},
      {"Gr\x94\xE1"
       "e.txt",
       "Größe.txt"}}},
};

// The names in one archive, opened by a reader that decodes them as `encoding` says (the base
// opening an empty archive only to set up the folder).
class OpenedWith : public OpenedArchive {
 public:
  OpenedWith(const std::vector<NamePair>& names, NameEncoding encoding) : OpenedArchive(Bytes{}) {
    std::vector<TestEntry> entries;
    for (const NamePair& name : names)
      entries.push_back(Stored(name.stored, name.expected));
    WriteFileBytes(dir / "archive.zip", BuildArchive(entries).bytes);
    reader->nameEncoding = std::move(encoding);
    openResult = OpenArchive(*reader, dir / "archive.zip", dir / "out");
  }
};

class CodePages : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePages, TheArchivesPageIsChosenAndReadsEveryName) {
  const CodePageCase& c = GetParam();
  OpenedWith opened(c.names, {NameEncoding::Mode::kDetect, {}});
  ASSERT_EQ(opened.openResult, RESULT_OK);
  for (size_t i = 0; i < c.names.size(); ++i) {
    EntryDetails details;
    ASSERT_EQ(DescribeEntry(*opened.reader, i, details), RESULT_OK);
    EXPECT_EQ(details.name, c.names[i].expected) << c.page;
    EXPECT_FALSE(details.lossy);
  }
  ASSERT_TRUE(opened.reader->chosenNameEncoding);
  EXPECT_EQ(opened.reader->chosenNameEncoding->name, c.page);
}

TEST_P(CodePages, ANamedPageDecodesAsTold) {
  const CodePageCase& c = GetParam();
  OpenedWith opened(c.names, {NameEncoding::Mode::kNamed, c.page});
  for (size_t i = 0; i < c.names.size(); ++i) {
    EntryDetails details;
    ASSERT_EQ(DescribeEntry(*opened.reader, i, details), RESULT_OK);
    EXPECT_EQ(details.name, c.names[i].expected) << c.page;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePages, ::testing::ValuesIn(kCodePageCases));

// "ソ" is 0x83 0x5C in Shift-JIS: the trail byte is no separator of the decoded name, so the file
// lands in the folder itself, not in a folder named after the lead byte.
TEST(CodePageNames, AShiftJisTrailByteNeverSplitsAName) {
  OpenedWith opened(kCodePageCases[0].names, {NameEncoding::Mode::kDetect, {}});
  EntryDetails details;
  ASSERT_EQ(DescribeEntry(*opened.reader, 2, details), RESULT_OK);
  ASSERT_EQ(ExtractEntry(*opened.reader, 2, platform::PathFromUtf8(details.name)), RESULT_OK);
  EXPECT_TRUE(std::filesystem::is_regular_file(opened.Out("ソ連.txt")));
}

// Names that the multi-byte pages reject and the other single-byte pages read as signs or as
// capitals inside ASCII words stay code page 437; so does an archive with no name to decide by.
TEST(CodePageNames, WithoutAPlausibleOtherPageNamesStayCodePage437) {
  EXPECT_EQ(ChooseNameEncoding({"Caf\x82 cr\x88me.txt", "R\x82sum\x82 1.doc"}).name, "CP437");
  EXPECT_EQ(ChooseNameEncoding({}).name, "CP437");
}

// The handle layer's reader keeps code page 437 whatever the bytes look like.
TEST(CodePageNames, WithoutDetectionNamesStayCodePage437) {
  OpenedWith opened(kCodePageCases[0].names, {});
  EntryDetails details;
  ASSERT_EQ(DescribeEntry(*opened.reader, 1, details), RESULT_OK);
  EXPECT_EQ(details.name, Utf8FromCodePage437(kCodePageCases[0].names[1].stored));
}

// Two stored names that one page decodes to the same text (CP932 has duplicates: NEC's and IBM's
// copies of the same characters): the later entry fails instead of replacing the earlier file.
TEST(CodePageNames, NamesThatDecodeAlikeStayTwoEntries) {
  const std::vector<NamePair> names{{"\x87\x90.txt", "first"}, {"\x81\xE0.txt", "second"}};
  OpenedWith opened(names, {NameEncoding::Mode::kNamed, "CP932"});
  EntryDetails first, second;
  ASSERT_EQ(DescribeEntry(*opened.reader, 0, first), RESULT_OK);
  ASSERT_EQ(DescribeEntry(*opened.reader, 1, second), RESULT_OK);
  ASSERT_EQ(first.name, second.name);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, platform::PathFromUtf8(first.name)), RESULT_OK);
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, platform::PathFromUtf8(second.name)), RESULT_NO_FILE);
  EXPECT_EQ(ReadFileBytes(opened.Out(first.name)), Bytes({'f', 'i', 'r', 's', 't'}));
}

}  // namespace
}  // namespace quorvex
