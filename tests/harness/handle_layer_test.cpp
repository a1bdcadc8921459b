// The handle layer: every operation checks its handle and records its result on the right side,
// also when the check fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "harness/archive_api.h"
#include "harness/commands.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Poisons both last-result variables so that a test sees which one an operation wrote.
class HandleLayer : public ::testing::Test {
 protected:
  // Stands for "nothing recorded yet". A test that checks one operation after another writes it
  // back in between, so that a result left by the earlier call cannot pass for a new one.
  static constexpr ResultCode kUntouched = static_cast<ResultCode>(0xFEEDFACE);
  void SetUp() override {
    LastReaderResult = kUntouched;
    LastWriterResult = kUntouched;
  }
  // The observers that tests install capture local vectors by reference. Those are gone once the
  // test body returns, so the observer is cleared here before another test can record a result
  // into them.
  void TearDown() override { SetResultObserver({}); }
  // The tests name files relative to the current directory, and one looks for them in dir.path(),
  // so they rely on the scratch directory being the working directory while the fixture lives.
  test::ScratchDir dir;
};

TEST_F(HandleLayer, NoHandleIsBadArgumentsOnTheOperationsSide) {
  EntryInfo info;
  EXPECT_EQ(GetEntryInfo(nullptr, -1, info), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(LastReaderResult, RESULT_BAD_ARGUMENTS);
  // GetEntryInfo has just left RESULT_BAD_ARGUMENTS here, the same value ExtractEntry must record.
  // Without the reset the next check would pass even if ExtractEntry recorded nothing.
  LastReaderResult = kUntouched;
  EXPECT_EQ(ExtractEntry(nullptr, 0, u"x"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(LastReaderResult, RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(LastWriterResult, kUntouched);

  EXPECT_EQ(AddEntry(nullptr, u"a", u"b"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(LastWriterResult, RESULT_BAD_ARGUMENTS);
  LastWriterResult = kUntouched;
  // The close of a missing handle counts as a writer close, whoever asked for it.
  EXPECT_EQ(CloseArchive(nullptr), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(LastWriterResult, RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(LastReaderResult, RESULT_BAD_ARGUMENTS) << "unchanged since the reader calls";
}

TEST_F(HandleLayer, AHandleOfTheWrongKindIsRefusedWithoutTouchingItsObject) {
  int sentinel = 0;  // not an archive object: any use of it would be caught by the sanitizers
  ArchiveHandle readerHandle{kReaderHandleKind, &sentinel};
  ArchiveHandle writerHandle{kWriterHandleKind, &sentinel};
  EntryInfo info;

  // The side follows the operation, not the kind of the handle: AddEntry on a reader handle
  // records its refusal as a writer result and leaves the reader's variable alone. The reader
  // calls below show the reverse.
  EXPECT_EQ(AddEntry(&readerHandle, u"a", u"b"), RESULT_WRONG_HANDLE_KIND);
  EXPECT_EQ(LastWriterResult, RESULT_WRONG_HANDLE_KIND);
  EXPECT_EQ(LastReaderResult, kUntouched);

  EXPECT_EQ(GetEntryInfo(&writerHandle, -1, info), RESULT_WRONG_HANDLE_KIND);
  EXPECT_EQ(LastReaderResult, RESULT_WRONG_HANDLE_KIND);
  LastReaderResult = kUntouched;
  EXPECT_EQ(ExtractEntry(&writerHandle, 0, u"x"), RESULT_WRONG_HANDLE_KIND);
  EXPECT_EQ(LastReaderResult, RESULT_WRONG_HANDLE_KIND);
}

TEST_F(HandleLayer, ClosingAHandleOfNeitherKindReleasesNothing) {
  int sentinel = 0;
  // Three values that match neither handle kind. CloseArchive must compare with both known kinds
  // and refuse the rest, not treat whatever is not a reader as a writer.
  for (uint32_t kind : {0u, 3u, 0xFFFFFFFFu}) {
    ArchiveHandle odd{kind, &sentinel};  // on the stack: releasing it would be caught
    LastWriterResult = kUntouched;
    EXPECT_EQ(CloseArchive(&odd), RESULT_WRONG_HANDLE_KIND);
    EXPECT_EQ(LastWriterResult, RESULT_WRONG_HANDLE_KIND);
    EXPECT_EQ(LastReaderResult, kUntouched);
    // A refused handle stays the caller's: neither its kind nor its object pointer is cleared.
    EXPECT_EQ(odd.kind, kind);
    EXPECT_EQ(odd.object, &sentinel);
  }
}

TEST_F(HandleLayer, AWriterHandleLivesFromCreateToClose) {
  ArchiveHandle* handle = CreateWriter();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->kind, kWriterHandleKind);
  EXPECT_EQ(LastWriterResult, RESULT_OK);
  // An empty name, a null name and a null source are each refused as bad arguments. The refusals
  // do not spoil the writer, so the close below still succeeds.
  EXPECT_EQ(AddEntry(handle, u"", u"simple.txt"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(AddEntry(handle, nullptr, u"simple.txt"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(AddEntry(handle, u"name", nullptr), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(CloseArchive(handle), RESULT_OK);
  EXPECT_EQ(LastWriterResult, RESULT_OK);
  EXPECT_EQ(LastReaderResult, kUntouched);
  // An end record without a comment takes 22 bytes, so this size means the archive holds no entry
  // and no directory header.
  EXPECT_EQ(fs::file_size("simple1.zip"), 22u);
}

TEST_F(HandleLayer, AFailedCreateGivesNoHandle) {
  // A directory occupies the archive's name, so no file can be put there. The caller gets only a
  // null handle; the reason is in LastWriterResult.
  fs::create_directory("simple1.zip");
  EXPECT_EQ(CreateWriter(), nullptr);
  EXPECT_EQ(LastWriterResult, RESULT_NO_FILE);
}

TEST_F(HandleLayer, TheObserverSeesEveryRecordedResultInOrder) {
  std::vector<std::string> seen;
  SetResultObserver([&](const RecordedResult& r) {
    seen.push_back(std::string(r.operation) + "(" + r.arguments + ") " +
                   std::string(ResultName(r.result)) + (r.readerSide ? " reader" : " writer"));
  });
  // The scratch directory holds neither source, so both AddEntry calls fail. The command goes on
  // after each failure and still closes the archive, which gives four records.
  OnBtnZipClicked();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "CreateWriter() RESULT_OK writer",
                      "AddEntry(\"znsimple.jpg\", \"simple.jpg\") RESULT_NO_FILE writer",
                      "AddEntry(\"znsimple.txt\", \"simple.txt\") RESULT_NO_FILE writer",
                      "CloseArchive() RESULT_OK writer"}));
}

TEST_F(HandleLayer, AnObserverOfFailuresOnlyHearsNothingElse) {
  std::vector<std::string> seen;
  SetResultObserver(
      [&](const RecordedResult& r) {
        seen.push_back(std::string(r.operation) + "(" + r.arguments + ")");
      },
      false);
  // The same run as in the test above, but the false passed with the observer holds back
  // successes: of the four recorded results only the two failed AddEntry calls arrive.
  OnBtnZipClicked();
  EXPECT_EQ(seen, (std::vector<std::string>{"AddEntry(\"znsimple.jpg\", \"simple.jpg\")",
                                            "AddEntry(\"znsimple.txt\", \"simple.txt\")"}));
  EXPECT_EQ(LastWriterResult, RESULT_OK) << "successes are still recorded";
}

TEST_F(HandleLayer, ZipWithBothSourcesMissingStillWritesAnEmptyArchive) {
  OnBtnZipClicked();
  EXPECT_EQ(LastWriterResult, RESULT_OK);
  EXPECT_EQ(fs::file_size("simple1.zip"), 22u);
  EXPECT_EQ(LastReaderResult, kUntouched);
}

TEST_F(HandleLayer, ZipWithOneSourceMissingKeepsTheOtherEntry) {
  test::WriteFileText("simple.txt", "only the text is here");
  OnBtnZipClicked();
  EXPECT_EQ(LastWriterResult, RESULT_OK) << "the close's result replaces the failed AddEntry";
  const test::Bytes archive = test::ReadFileBytes("simple1.zip");
  // With no archive comment the end record is the last 22 bytes of the file. Its total entry count
  // is the 16-bit field at offset 10.
  const size_t end = archive.size() - 22;
  EXPECT_EQ(test::Le16(archive, end + 10), 1) << "one entry";
  // The local header has 30 fixed bytes and the name follows at once. "znsimple.txt" is 12 bytes
  // long, so it fills bytes 30 to 41 of the first entry.
  EXPECT_EQ(std::string(archive.begin() + 30, archive.begin() + 42), "znsimple.txt");
}

TEST_F(HandleLayer, RunningZipTwiceReplacesTheArchive) {
  test::WriteFileText("simple.txt", "first run");
  test::WriteFileText("simple.jpg", "not really a picture");
  OnBtnZipClicked();
  // With one source gone the second run can add one entry only. A count of 2 would mean the first
  // archive was left in place, and 3 that the second run appended to it.
  fs::remove("simple.jpg");
  OnBtnZipClicked();
  EXPECT_EQ(LastWriterResult, RESULT_OK);
  const test::Bytes archive = test::ReadFileBytes("simple1.zip");
  EXPECT_EQ(test::Le16(archive, archive.size() - 22 + 10), 1) << "only the second run's entry";
}

TEST_F(HandleLayer, ZipThatCannotCreateTheArchiveEndsWithBadArgumentsAndTouchesNothing) {
  fs::create_directory("simple1.zip");
  test::WriteFileText("simple.txt", "text");
  OnBtnZipClicked();
  // The failed create records RESULT_NO_FILE, but that does not last: the command goes on with a
  // null handle, and the later calls replace it with RESULT_BAD_ARGUMENTS.
  EXPECT_EQ(LastWriterResult, RESULT_BAD_ARGUMENTS);
  EXPECT_TRUE(fs::is_empty("simple1.zip"));
}

// A name is printed inside quotes on one line. Spelled as it stands, a newline in it split one
// failure into two lines (or forged a "RESULT_OK" line) and an escape character drove the
// terminal, so everything that is not plain visible text is spelled as an escape.
TEST_F(HandleLayer, ArgumentsSpellEveryNameOnOneLineWithoutTerminalControls) {
  struct Case {
    std::u16string name;
    std::string spelled;
  };
  const Case cases[] = {
      {u"plain.txt", "\"plain.txt\""},
      {u"caf\u00E9 \uD55C\uAE00 \U0001F600", "\"caf\u00E9 \uD55C\uAE00 \U0001F600\""},
      {u"a\nquorvex: AddEntry(\"x\"): RESULT_OK",
       "\"a\\nquorvex: AddEntry(\\\"x\\\"): RESULT_OK\""},
      {u"\x1b[2J\r\t\x7f\x9b.txt", "\"\\x1b[2J\\r\\t\\x7f\\x9b.txt\""},
      {u"back\\slash", "\"back\\\\slash\""},
      {std::u16string(u"lone ") + char16_t(0xD800) + u" and " + char16_t(0xDC01),
       "\"lone \\ud800 and \\udc01\""},
  };
  std::vector<std::string> seen;
  SetResultObserver([&](const RecordedResult& recorded) { seen.push_back(recorded.arguments); });
  for (const Case& c : cases) {
    // A null handle is enough here: the call fails, but its arguments are still spelled and handed
    // to the observer, so no archive is needed.
    AddEntry(nullptr, c.name.c_str(), u"source");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.spelled + ", \"source\"");
    EXPECT_EQ(seen.back().find_first_of("\n\r\x1b"), std::string::npos);
  }
}

// The handle layer is where the 260-unit buffers are, whatever the layers below it accept: names
// and paths that do not fit are refused, never cut. 259 units fit with the terminator.
TEST_F(HandleLayer, AddEntryRefusesANameThatDoesNotFitTheBuffer) {
  test::WriteFileText("src.txt", "x");
  ArchiveHandle* handle = CreateWriter();
  ASSERT_NE(handle, nullptr);
  const std::u16string tooManyUnits(260, u'a');
  // The limit counts UTF-8 bytes as well as UTF-16 units. Each of the 86 Hangul syllables takes 3
  // bytes, so 86 * 3 + 2 = 260 bytes, although the name is only 88 units long.
  const std::u16string tooManyBytes = std::u16string(86, u'\uD55C') + u"ab";  // 260 bytes of UTF-8
  for (const std::u16string& name : {tooManyUnits, tooManyBytes}) {
    LastWriterResult = kUntouched;
    EXPECT_EQ(AddEntry(handle, name.c_str(), u"src.txt"), RESULT_BAD_ARGUMENTS) << name.size();
    EXPECT_EQ(LastWriterResult, RESULT_BAD_ARGUMENTS);
  }
  EXPECT_EQ(AddEntry(handle, std::u16string(259, u'f').c_str(), u"src.txt"), RESULT_OK);
  EXPECT_EQ(CloseArchive(handle), RESULT_OK);
  const test::Bytes archive = test::ReadFileBytes("simple1.zip");
  EXPECT_EQ(test::Le16(archive, archive.size() - 22 + 10), 1) << "only the name that fits";
  // Offset 26 of the local header holds the name length, which shows that the 259-byte name was
  // stored whole.
  EXPECT_EQ(test::Le16(archive, 26), 259);
}

TEST_F(HandleLayer, GetEntryInfoRefusesAStoredNameOf260Bytes) {
  const auto stored = [](std::string name) {
    test::TestEntry entry;
    entry.name = std::move(name);
    entry.content = {'x'};
    return entry;
  };
  // Index 0 has the longest name that fits, index 1 is one byte too long, and index 2 shows that
  // the entries behind it can still be reached.
  test::WriteFileBytes("simple1.zip",
                       test::BuildArchive({stored(std::string(259, 'f')),
                                           stored(std::string(260, 'l')), stored("after")})
                           .bytes);
  ArchiveHandle* handle = OpenReader();
  ASSERT_NE(handle, nullptr);
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(handle, 0, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), std::u16string(259, u'f'));
  EXPECT_EQ(GetEntryInfo(handle, 1, info), RESULT_BAD_LOCAL_HEADER);
  EXPECT_EQ(LastReaderResult, RESULT_BAD_LOCAL_HEADER);
  // The short output path does not help: the entry is refused for its stored name, before an
  // output file appears. In the call for entry 2 the path itself is too long, which is the
  // caller's mistake and so RESULT_BAD_ARGUMENTS.
  EXPECT_EQ(ExtractEntry(handle, 1, u"long"), RESULT_BAD_LOCAL_HEADER);
  EXPECT_FALSE(fs::exists("long"));
  EXPECT_EQ(ExtractEntry(handle, 2, std::u16string(260, u'p').c_str()), RESULT_BAD_ARGUMENTS);
  ASSERT_EQ(GetEntryInfo(handle, 2, info), RESULT_OK) << "the walk passes the long name";
  EXPECT_EQ(std::u16string(info.name), u"after");
  EXPECT_EQ(CloseArchive(handle), RESULT_OK);
}

// End records that count fewer entries than the directory holds: unzip says so in one failure,
// naming both counts, and still extracts every entry; where the counts agree nothing fails.
TEST_F(HandleLayer, UnzipReportsAWrongEntryCountAndExtractsEveryEntry) {
  for (const uint32_t stated : {3u, 2u}) {
    SCOPED_TRACE("stated count " + std::to_string(stated));
    test::TestArchive archive = test::BuildArchive(
        {test::Stored("a.txt", "a"), test::Stored("b.txt", "b"), test::Stored("c.txt", "c")});
    // Both counts in the end record are changed together, so they agree with each other and differ
    // only from the three headers in the directory.
    test::Patch16(archive.bytes, archive.end + test::field::kEndEntriesOnDisk, stated);
    test::Patch16(archive.bytes, archive.end + test::field::kEndTotalEntries, stated);
    test::WriteFileBytes("simple1.zip", archive.bytes);
    std::vector<RecordedResult> failures;
    SetResultObserver([&](const RecordedResult& r) { failures.push_back(r); }, false);
    OnBtnUnzipClicked();
    if (stated == 3) {
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty vector.
      EXPECT_TRUE(failures.empty())
          << failures.front().operation << ": " << failures.front().reason;
    } else {
      ASSERT_EQ(failures.size(), 1u);
      // The mismatch is recorded under OpenReader with RESULT_NO_FILE, yet the command still gets
      // a usable reader, as the extracted files below show.
      EXPECT_EQ(failures[0].operation, "OpenReader");
      EXPECT_EQ(failures[0].result, RESULT_NO_FILE);
      EXPECT_EQ(failures[0].reason,
                "the end record states 2 entries, the central directory holds 3");
    }
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      EXPECT_TRUE(fs::exists(name)) << name;
      // Removed so that the files of the first round cannot satisfy the existence check of the
      // second.
      fs::remove(name);
    }
  }
}

TEST_F(HandleLayer, UnzipWithNoArchiveRecordsBadArgumentsOnBothSides) {
  OnBtnUnzipClicked();
  EXPECT_EQ(LastReaderResult, RESULT_BAD_ARGUMENTS);
  // Unzip writes no archive, yet the writer's side changes: closing the missing handle counts as a
  // writer close.
  EXPECT_EQ(LastWriterResult, RESULT_BAD_ARGUMENTS);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvex
