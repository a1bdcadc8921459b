// Finding the end record and walking the central directory: hostile end records are refused,
// offsets are corrected by the bytes in front, and the walk reads each header once going forward.
#include <gtest/gtest.h>

#include <functional>

#include "platform/fault_injection.h"
#include "reader/central_directory.h"
#include "tests/reader/reader_fixture.h"

namespace quorvex {
namespace {

using namespace test;
namespace faults = platform::faults;

// Builds an archive whose only entry is a.txt holding "alpha". `prefix` is the number of bytes put
// in front of the archive, and `comment` follows the end record, so its length sets how far that
// record lies from the end of the file.
TestArchive OneEntry(size_t prefix = 0, const std::string& comment = "") {
  return BuildArchive({Stored("a.txt", "alpha")}, prefix, comment);
}

// Overwrites one field of the end record, where `field` counts from that record's start. The
// archive comes in by value, so the caller's copy stays as it was. `wide` picks a 4-byte write
// over a 2-byte one; the width must match the field, or its neighbour changes too.
Bytes Patched(TestArchive archive, size_t field, uint32_t value, bool wide) {
  (wide ? Patch32 : Patch16)(archive.bytes, archive.end + field, value);
  return archive.bytes;
}

// A second, complete end record (0 entries) placed inside the archive comment.
std::string FakeEndRecord() {
  // Five 4-byte writes and one 2-byte write give 22 bytes, the full length of an end record
  // without a comment.
  Bytes fake;
  Put32(fake, 0x06054B50);  // signature
  Put32(fake, 0);           // both disk numbers
  Put32(fake, 0);           // both entry counts
  Put32(fake, 0);           // directory size
  Put32(fake, 0);           // directory offset
  Put16(fake, 0);           // comment length
  // Built from iterators because the record is full of zero bytes; a string made from a plain char
  // pointer would stop at the first of them.
  return std::string(fake.begin(), fake.end());
}

// One archive and what opening it must give. `make` is a function, so the bytes are built when the
// case runs. The two counts matter only where `expected` is RESULT_OK, so refused cases leave them
// at 0.
struct EndRecordCase {
  const char* what;
  std::function<Bytes()> make;
  ResultCode expected;
  uint32_t entryCount = 0;
  uint32_t bytesBefore = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// the raw bytes of the struct.
void PrintTo(const EndRecordCase& c, std::ostream* out) {
  *out << c.what;
}

class EndRecordSearch : public ::testing::TestWithParam<EndRecordCase> {};

TEST_P(EndRecordSearch, OpensOrRefuses) {
  const EndRecordCase& c = GetParam();
  OpenedArchive opened(c.make());
  ASSERT_EQ(opened.openResult, c.expected) << c.what;
  // A refused archive must leave the reader without a directory. The case ends here, since the
  // counts below are stated only for archives that open.
  if (c.expected != RESULT_OK) {
    EXPECT_EQ(opened.reader->directory, nullptr);
    return;
  }
  EXPECT_EQ(opened.Cursor().entryCount, c.entryCount);
  EXPECT_EQ(opened.Cursor().bytesBefore, c.bytesBefore);
  if (c.entryCount == 1) {  // every stored offset is corrected by the bytes in front
    ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"a.txt"), RESULT_OK);
    EXPECT_EQ(ReadFileBytes(opened.Out("a.txt")), Bytes({'a', 'l', 'p', 'h', 'a'}));
  }
}

// A record without a comment is 22 bytes, so a comment of 65535 - 22 bytes puts its start exactly
// 65535 bytes before the end, the farthest accepted. One byte more still fits the 16-bit comment
// length but is out of the search's reach. In the two-signature case the fake record starts right
// behind the real one and states offset 0 and size 0, so the whole real archive counts as bytes in
// front.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndRecordSearch,
    ::testing::Values(
        EndRecordCase{"only an end record", [] { return BuildArchive({}).bytes; }, RESULT_OK, 0},
        EndRecordCase{"a comment of 5000 bytes",
                      [] { return OneEntry(0, std::string(5000, 'c')).bytes; }, RESULT_OK, 1},
        EndRecordCase{"the record starts exactly 65535 bytes before the end",
                      [] { return OneEntry(0, std::string(65535 - 22, 'c')).bytes; }, RESULT_OK, 1},
        EndRecordCase{"the record starts 65536 bytes before the end",
                      [] { return OneEntry(0, std::string(65536 - 22, 'c')).bytes; },
                      RESULT_NO_FILE},
        EndRecordCase{"1000 bytes in front of the archive", [] { return OneEntry(1000).bytes; },
                      RESULT_OK, 1, 1000},
        EndRecordCase{"two signatures: the one nearest the end wins",
                      [] { return OneEntry(0, FakeEndRecord()).bytes; }, RESULT_OK, 0,
                      static_cast<uint32_t>(OneEntry().bytes.size())},
        EndRecordCase{"a directory claimed past the record",
                      [] {
                        // The distance from the first central header to the end record is the true
                        // directory size; one more byte makes the directory overlap the record.
                        TestArchive a = OneEntry();
                        return Patched(a, field::kEndDirectorySize,
                                       static_cast<uint32_t>(a.end - a.central[0] + 1), true);
                      },
                      RESULT_NO_FILE},
        EndRecordCase{"offset + size wrapping past 32 bits",
                      [] {
                        // 0xFFFFFFF0 + 0x20 is 0x100000010, which 32-bit arithmetic would cut to
                        // 0x10, a directory end that seems to lie well before the record. The
                        // refusal shows that the sum is not taken that way.
                        TestArchive a = OneEntry();
                        Patch32(a.bytes, a.end + field::kEndDirectoryOffset, 0xFFFFFFF0);
                        return Patched(a, field::kEndDirectorySize, 0x20, true);
                      },
                      RESULT_NO_FILE},
        EndRecordCase{"disk 1", [] { return Patched(OneEntry(), field::kEndDisk, 1, false); },
                      RESULT_NO_FILE},
        EndRecordCase{"directory on disk 1",
                      [] { return Patched(OneEntry(), field::kEndDirectoryDisk, 1, false); },
                      RESULT_NO_FILE},
        EndRecordCase{"3 entries on this disk, 4 in total",
                      [] {
                        // Only the total is changed; the count for this disk stays at 3, so the
                        // two disagree.
                        return Patched(
                            BuildArchive({Stored("a", "1"), Stored("b", "2"), Stored("c", "3")}),
                            field::kEndTotalEntries, 4, false);
                      },
                      RESULT_NO_FILE},
        EndRecordCase{"the end record cut short",
                      [] {
                        // Dropping 5 of the 22 bytes keeps the signature but leaves a record of 17
                        // bytes, too short for its fixed fields.
                        Bytes b = OneEntry().bytes;
                        b.resize(b.size() - 5);
                        return b;
                      },
                      RESULT_NO_FILE},
        EndRecordCase{"a file of only the 4 signature bytes",
                      [] {
                        // These are the bytes of 0x06054B50 in little-endian order: a signature
                        // match with none of the record's other 18 bytes behind it.
                        return Bytes{0x50, 0x4B, 0x05, 0x06};
                      },
                      RESULT_NO_FILE},
        EndRecordCase{"an empty file", [] { return Bytes{}; }, RESULT_NO_FILE}));

// The second open names the very file that opened before, so its refusal comes from the reader's
// state and not from the file. A failed first open leaves a fresh reader without a directory.
TEST(OpenArchive, RefusesASecondOpenAndAMissingFile) {
  OpenedArchive opened(OneEntry());
  ASSERT_EQ(opened.openResult, RESULT_OK);
  EXPECT_EQ(OpenArchive(*opened.reader, U16(opened.dir / "archive.zip"), u"/tmp"),
            RESULT_BAD_STATE);
  auto fresh = CreateReader();
  EXPECT_EQ(OpenArchive(*fresh, U16(opened.dir / "missing.zip"), u"/tmp"), RESULT_NO_FILE);
  EXPECT_EQ(fresh->directory, nullptr);
}

// The base is a native path of any length the system allows; only an empty one is refused.
TEST(OpenArchive, TheBaseDirectoryMayBeLongButNotEmpty) {
  OpenedArchive opened(OneEntry());
  const std::filesystem::path archive = opened.dir / "archive.zip";
  auto reader = CreateReader();
  const std::filesystem::path deep = opened.dir / std::string(200, 'd') / std::string(200, 'e');
  ASSERT_EQ(OpenArchive(*reader, archive, deep), RESULT_OK);
  EXPECT_EQ(reader->baseDirectory, deep);
  reader = CreateReader();
  EXPECT_EQ(OpenArchive(*reader, archive, ""), RESULT_BAD_ARGUMENTS);
}

// Entries e0 to e5, each with its own short content. Every call builds the same bytes, so a test
// may open one copy and take expected offsets from another.
TestArchive SixEntries() {
  std::vector<TestEntry> entries;
  for (int i = 0; i < 6; ++i)
    entries.push_back(Stored("e" + std::to_string(i), "entry " + std::to_string(i)));
  return BuildArchive(entries);
}

// The directory is indexed once on opening; after that, reaching any entry, forward or back, is
// one positioning and one read for the fixed header plus one each for its name and extra field,
// and staying on an entry reads nothing.
TEST(DirectoryWalk, EveryEntryIsOneJumpAwayAndEachHeaderIsReadInOnePiece) {
  OpenedArchive opened(SixEntries());
  DirectoryCursor& cursor = opened.Cursor();
  ASSERT_EQ(cursor.index->locationCount, 6u);
  ASSERT_EQ(SeekEntry(&cursor, 5), STATUS_OK);

  faults::StartCounting();
  ASSERT_EQ(SeekEntry(&cursor, 2), STATUS_OK);
  const uint32_t backReads = faults::CallCount(faults::Operation::kRead);
  const uint32_t backSeeks = faults::CallCount(faults::Operation::kSeek);
  faults::StartCounting();
  ASSERT_EQ(SeekEntry(&cursor, 3), STATUS_OK);
  const uint32_t forwardReads = faults::CallCount(faults::Operation::kRead);
  faults::StartCounting();
  ASSERT_EQ(SeekEntry(&cursor, 3), STATUS_OK);
  const uint32_t stayReads = faults::CallCount(faults::Operation::kRead);
  faults::Disarm();

  EXPECT_EQ(backReads, 2u) << "fixed part; name (no extra field)";
  EXPECT_EQ(backSeeks, 1u);
  EXPECT_EQ(forwardReads, 2u);
  EXPECT_EQ(stayReads, 0u);
  EXPECT_EQ(cursor.entryNumber, 3);
  EXPECT_EQ(cursor.entryPosition, SixEntries().central[3]);
}

TEST(DirectoryWalk, TheCacheAnswersARepeatedQueryWithoutReading) {
  OpenedArchive opened(SixEntries());
  EntryInfo first;
  ASSERT_EQ(GetEntryInfo(*opened.reader, 4, first), RESULT_OK);
  EntryInfo count;
  ASSERT_EQ(GetEntryInfo(*opened.reader, -1, count), RESULT_OK);  // leaves the cache alone
  EXPECT_EQ(count.index, 6);

  faults::StartCounting();
  EntryInfo again;
  const ResultCode result = GetEntryInfo(*opened.reader, 4, again);
  const uint32_t calls =
      faults::CallCount(faults::Operation::kRead) + faults::CallCount(faults::Operation::kSeek);
  faults::Disarm();
  ASSERT_EQ(result, RESULT_OK);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(std::u16string(again.name), u"e4");
  EXPECT_EQ(again.index, 4);
  EXPECT_TRUE(opened.reader->cached);
  EXPECT_EQ(opened.reader->cachedDetails.index, 4u);
}

// Six entries allow indexes 0 to 5. Index -1 has a meaning for GetEntryInfo alone; ExtractEntry
// refuses it like any other index out of range, and not even the output folder is created.
TEST(DirectoryWalk, IndexOutOfRangeIsABadArgument) {
  OpenedArchive opened(SixEntries());
  EntryInfo info;
  EXPECT_EQ(GetEntryInfo(*opened.reader, 6, info), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(GetEntryInfo(*opened.reader, -2, info), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(ExtractEntry(*opened.reader, 6, u"x"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(ExtractEntry(*opened.reader, -1, u"x"), RESULT_BAD_ARGUMENTS);
  EXPECT_FALSE(std::filesystem::exists(opened.Out()));

  // With no entries, -1 still succeeds and reports 0 with an empty name, while index 0 is already
  // out of range.
  OpenedArchive empty(BuildArchive({}));
  ASSERT_EQ(GetEntryInfo(*empty.reader, -1, info), RESULT_OK);
  EXPECT_EQ(info.index, 0);
  EXPECT_EQ(info.name[0], 0);
  EXPECT_EQ(GetEntryInfo(*empty.reader, 0, info), RESULT_BAD_ARGUMENTS);
}

// A walk that meets a faulty central header stops there and says so; no entry behind it is
// described from undefined data, and nothing is extracted for it.
TEST(DirectoryWalk, AFaultyHeaderStopsTheWalkCleanly) {
  TestArchive archive = BuildArchive({Stored("a", "1"), Stored("b", "2"), Stored("c", "3")});
  archive.bytes[archive.central[1]] = 'X';  // signature of entry 1's central header
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.openResult, RESULT_OK);
  EntryInfo info;
  EXPECT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  // Entry 2's own header is intact, but its position follows from the lengths in entry 1's header,
  // so it cannot be reached. The cursor stays on entry 1, marked as not valid.
  EXPECT_EQ(GetEntryInfo(*opened.reader, 2, info), RESULT_BAD_LOCAL_HEADER);
  EXPECT_EQ(opened.Cursor().entryNumber, 1);
  EXPECT_FALSE(opened.Cursor().entryValid);
  EXPECT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_BAD_LOCAL_HEADER);
  EXPECT_EQ(ExtractEntry(*opened.reader, 2, u"c"), RESULT_BAD_LOCAL_HEADER);
  EXPECT_FALSE(std::filesystem::exists(opened.Out("c")));
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"a"), RESULT_OK);  // going back still works
}

TEST(DirectoryWalk, AFaultyFirstHeaderStillOpens) {
  // Opening succeeds although the last signature byte of the only header is wrong; the fault shows
  // when the entry is asked for.
  TestArchive archive = BuildArchive({Stored("a", "1")});
  archive.bytes[archive.central[0] + 3] = 0;
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.openResult, RESULT_OK);
  EXPECT_FALSE(opened.Cursor().entryValid);
  EntryInfo info;
  EXPECT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_BAD_LOCAL_HEADER);
}

// An end record that claims more entries than the directory holds: the walk ends with the
// directory, and the entries past it are not there to fail one by one.
TEST(DirectoryWalk, MoreEntriesClaimedThanHeld) {
  TestArchive archive = BuildArchive({Stored("a", "1")});
  Patch16(archive.bytes, archive.end + field::kEndEntriesOnDisk, 3);
  Patch16(archive.bytes, archive.end + field::kEndTotalEntries, 3);
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.openResult, RESULT_OK);
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, -1, info), RESULT_OK);
  EXPECT_EQ(info.index, 1);
  EXPECT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_BAD_ARGUMENTS);
}

// Names are refused, never cut: 259 bytes fit the 260-byte buffer with its terminator, 260 do
// not. The walk still passes the long name to reach the entries behind it.
TEST(DirectoryWalk, LongNamesAreRefusedNotCut) {
  const std::string fits(259, 'n');
  const std::string tooLong = std::string(256, 'm') + ".txt";  // 260 bytes
  OpenedArchive opened(
      BuildArchive({Stored(fits, "fits"), Stored(tooLong, "long"), Stored("after", "ok")}));
  EntryInfo info;
  // The longest name that fits comes back whole, all 259 units of it.
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), std::u16string(259, u'n'));
  EXPECT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_BAD_LOCAL_HEADER);
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"somewhere"), RESULT_BAD_LOCAL_HEADER);
  EXPECT_FALSE(std::filesystem::exists(opened.Out("somewhere")));
  ASSERT_EQ(GetEntryInfo(*opened.reader, 2, info), RESULT_OK);
  EXPECT_EQ(std::u16string(info.name), u"after");
}

}  // namespace
}  // namespace quorvex
