// Archives whose records lie or reach past the classic limits: overlapping entries ("zip bombs"),
// positions past 4 GiB, Zip64 records in every place they may stand, more than 65,535 entries, and
// entry counts that lie.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "reader/central_directory.h"
#include "tests/reader/reader_fixture.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

// --- Overlapping entries -------------------------------------------------------------------------

struct OverlapCase {
  const char* what;
  std::vector<std::string> names;
  // Runs on the finished bytes, so the archive differs from an honest one only by this change. It
  // must overwrite in place, since the recorded positions of the headers would not follow a change
  // of length.
  std::function<void(TestArchive&)> patch;
  std::vector<ResultCode> extracted;  // per entry
};

void PrintTo(const OverlapCase& c, std::ostream* out) {
  *out << c.what;
}

class Overlap : public ::testing::TestWithParam<OverlapCase> {};

// Each entry is checked before any byte of it is written: an entry that overlaps another, or whose
// local name is not its central name, is refused and leaves no file; the others still extract.
TEST_P(Overlap, RefusedBeforeWritingOthersExtract) {
  const OverlapCase& c = GetParam();
  std::vector<TestEntry> entries;
  for (const std::string& name : c.names)
    entries.push_back(Stored(name, "content of " + name));
  TestArchive archive = BuildArchive(entries);
  c.patch(archive);
  OpenedArchive opened(archive);
  // The lies concern single entries, so opening succeeds and the refusal comes from ExtractEntry.
  ASSERT_EQ(opened.openResult, RESULT_OK);
  for (size_t i = 0; i < c.names.size(); ++i) {
    const std::u16string name = U16(c.names[i]);
    EXPECT_EQ(ExtractEntry(*opened.reader, static_cast<int32_t>(i), name.c_str()), c.extracted[i])
        << c.what << ", entry " << i;
    EXPECT_EQ(fs::exists(opened.Out(c.names[i])), c.extracted[i] == RESULT_OK) << c.names[i];
  }
}

// Makes entry `index` claim `size` bytes of data, in both headers.
void ClaimSize(TestArchive& a, size_t index, uint32_t size) {
  // All four fields change together: were the local and the central header to disagree, the entry
  // could be refused for that and the overlap would go untested.
  for (const size_t at :
       {a.local[index] + field::kLocalCompressed, a.local[index] + field::kLocalUncompressed,
        a.central[index] + field::kCentralCompressed,
        a.central[index] + field::kCentralUncompressed}) {
    Patch32(a.bytes, at, size);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overlap,
    ::testing::Values(
        OverlapCase{"data that runs over the next entry's local header",
                    {"a1", "b2", "c3"},
                    [](TestArchive& a) {
                      // The 32 are the 30 fixed bytes of a local header and the two-letter name,
                      // so the claimed data ends just where the third local header begins and
                      // covers the whole of b2. Only a1 is refused, since b2's own header and data
                      // stay as they were.
                      ClaimSize(a, 0, static_cast<uint32_t>(a.local[2] - a.local[0] - 32));
                    },
                    {RESULT_BAD_LOCAL_HEADER, RESULT_OK, RESULT_OK}},
        OverlapCase{"central headers sharing one local header, other names of the same length",
                    {"a1", "b2", "c3"},
                    [](TestArchive& a) {
                      // Offset 0 is the local header of a1. The entries b2 and c3 find the wrong
                      // name there, and a1, whose name fits, is refused because it shares its
                      // header.
                      Patch32(a.bytes, a.central[1] + field::kCentralLocalOffset, 0);
                      Patch32(a.bytes, a.central[2] + field::kCentralLocalOffset, 0);
                    },
                    {RESULT_BAD_LOCAL_HEADER, RESULT_BAD_LOCAL_HEADER, RESULT_BAD_LOCAL_HEADER}},
        OverlapCase{
            "two central headers with the same name and one local header",
            {"a1", "a1", "c3"},
            [](TestArchive& a) { Patch32(a.bytes, a.central[1] + field::kCentralLocalOffset, 0); },
            {RESULT_BAD_LOCAL_HEADER, RESULT_BAD_LOCAL_HEADER, RESULT_OK}},
        OverlapCase{"a local name that differs from the central name",
                    {"a1", "b2"},
                    [](TestArchive& a) { a.bytes[a.local[1] + 30] = 'X'; },
                    {RESULT_OK, RESULT_BAD_LOCAL_HEADER}},
        OverlapCase{"the last entry's data running into the central directory",
                    {"a1", "b2"},
                    [](TestArchive& a) {
                      // Only 30 is taken off here, not 30 plus the two-byte name, so the data ends
                      // two bytes inside the central directory: it starts at local[1] + 32 and
                      // ends at central[0] + 2.
                      ClaimSize(a, 1, static_cast<uint32_t>(a.central[0] - a.local[1] - 30));
                    },
                    {RESULT_OK, RESULT_BAD_LOCAL_HEADER}},
        OverlapCase{"a local header inside the central directory",
                    {"a1", "b2"},
                    [](TestArchive& a) {
                      Patch32(a.bytes, a.central[1] + field::kCentralLocalOffset,
                              static_cast<uint32_t>(a.central[0]));
                    },
                    {RESULT_OK, RESULT_BAD_LOCAL_HEADER}}));

// The reason names the fault in plain words.
TEST(Overlap, TheReasonSaysWhy) {
  TestArchive archive = BuildArchive({Stored("a1", "x"), Stored("b2", "y")});
  // Both central headers now lead to the local header of a1, yet each entry has its own reason: a1
  // matches the name and reports the sharing, b2 meets a foreign name and reports that.
  Patch32(archive.bytes, archive.central[1] + field::kCentralLocalOffset, 0);
  OpenedArchive opened(archive);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"a1"), RESULT_BAD_LOCAL_HEADER);
  EXPECT_NE(opened.reader->failure.detail.find("overlapping entries"), std::string::npos)
      << opened.reader->failure.detail;
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"b2"), RESULT_BAD_LOCAL_HEADER);
  EXPECT_NE(opened.reader->failure.detail.find("local name"), std::string::npos)
      << opened.reader->failure.detail;
}

// --- Positions past 4 GiB ------------------------------------------------------------------------

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// Writes `archive` at `at` in a sparse file of `size` bytes; false when the file system cannot
// hold it.
bool WriteSparse(const fs::path& path, const Bytes& archive, uint64_t at, uint64_t size) {
  {
    // Only creates the file, because opening for both reading and writing below fails when there
    // is none. The block closes it before it is resized.
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
  }
  std::error_code error;
  fs::resize_file(path, size, error);
  if (error) return false;
  // Opened for output alone, the file would be cut to length zero; with in as well its size stays.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(archive.data()),
            static_cast<std::streamsize>(archive.size()));
  return static_cast<bool>(out);
}

struct SparseCase {
  const char* what;
  bool atTheEnd;  // the archive ends the file (else it begins it)
  bool zip64;
  ResultCode opened;
};

void PrintTo(const SparseCase& c, std::ostream* out) {
  *out << c.what;
}

class PastFourGiB : public ::testing::TestWithParam<SparseCase> {};

// A file of 4 GiB and more is never read as the small archive its first bytes (or its last bytes,
// seen through 32-bit offsets) would make: it is refused unless Zip64 records describe it.
TEST_P(PastFourGiB, NeverMisread) {
  const SparseCase& c = GetParam();
  const Bytes small = BuildArchive({Stored("hidden.txt", "hidden")}, 0, "", c.zip64).bytes;
  // Cut to 32 bits this size is 154, so a reader that narrows it would look for the end record
  // among the first bytes of the file, where one case puts the small archive.
  const uint64_t size = k4GiB + 154;
  ScratchDir dir;
  const fs::path path = dir / "big.zip";
  if (!WriteSparse(path, small, c.atTheEnd ? size - small.size() : 0, size)) {
    GTEST_SKIP() << "this file system cannot hold a sparse file of 4 GiB + 154 bytes";
  }
  auto reader = CreateReader();
  EXPECT_EQ(OpenArchive(*reader, U16(path), U16(dir / "out")), c.opened) << c.what;
  if (c.opened == RESULT_OK) {
    // The offsets in the records know nothing of the bytes in front, so the reader has to add
    // them; the extraction that follows works only when it does.
    EXPECT_EQ(reader->directory->bytesBefore, size - small.size());
    EXPECT_EQ(ExtractEntry(*reader, 0, u"hidden.txt"), RESULT_OK);
    EXPECT_EQ(ReadFileBytes(dir / "out/hidden.txt"), (Bytes{'h', 'i', 'd', 'd', 'e', 'n'}));
  }
  reader.reset();  // closes the archive, which Windows will not remove while it is open
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PastFourGiB,
    ::testing::Values(
        SparseCase{"a small archive in the first bytes", false, false, RESULT_NO_FILE},
        SparseCase{"a classic archive behind 4 GiB of other bytes", true, false, RESULT_NO_FILE},
        SparseCase{"a Zip64 archive behind 4 GiB of other bytes", true, true, RESULT_OK}));

// --- Zip64 records -------------------------------------------------------------------------------

struct Zip64Case {
  const char* what;
  // Shapes the entry before the archive is built, while patch changes the finished bytes. The
  // defaults let a case state only what differs from an archive that opens and extracts.
  std::function<void(TestEntry&)> entry = nullptr;
  bool zip64End = false;
  std::function<void(TestArchive&)> patch = nullptr;
  ResultCode opened = RESULT_OK;
  ResultCode extracted = RESULT_OK;
};

void PrintTo(const Zip64Case& c, std::ostream* out) {
  *out << c.what;
}

class Zip64 : public ::testing::TestWithParam<Zip64Case> {};

TEST_P(Zip64, ReadOrRefused) {
  const Zip64Case& c = GetParam();
  // Random bytes hardly shrink and the run of 5,000 equal ones does, so the compressed and the
  // uncompressed size differ and a reader that swaps the two is caught.
  TestEntry entry = Deflated("z.txt", RandomBytes(3000, 3));
  entry.content.insert(entry.content.end(), 5000, 'q');
  if (c.entry) c.entry(entry);
  // The entry under test comes second, so its local header offset is not 0 and a lost offset would
  // lead to the wrong entry.
  TestArchive archive = BuildArchive({Stored("first", "1"), entry}, 0, "", c.zip64End);
  if (c.patch) c.patch(archive);
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.openResult, c.opened) << c.what;
  if (c.opened != RESULT_OK) return;
  EntryInfo info;
  // Index -1 asks for the archive as a whole, and the index that comes back is the number of
  // entries.
  ASSERT_EQ(GetEntryInfo(*opened.reader, -1, info), RESULT_OK);
  EXPECT_EQ(info.index, 2);
  EXPECT_EQ(ExtractEntry(*opened.reader, 1, u"z.txt"), c.extracted) << c.what;
  if (c.extracted == RESULT_OK) {
    EXPECT_EQ(ReadFileBytes(opened.Out("z.txt")), entry.content);
    ASSERT_EQ(GetEntryInfo(*opened.reader, 1, info), RESULT_OK);
    EXPECT_EQ(info.uncompressedSize, 8000u);
  } else {
    EXPECT_FALSE(fs::exists(opened.Out("z.txt")));
  }
}

// The flags name the values that move into an entry's Zip64 block. Such a block holds just the
// values whose classic fields are saturated, in a fixed order, so the combinations put them at
// different positions.
INSTANTIATE_TEST_SUITE_P(
    Cases, Zip64,
    ::testing::Values(
        Zip64Case{"central: uncompressed size", [](TestEntry& e) { e.zip64Central = kZip64Size; }},
        Zip64Case{"central: compressed size",
                  [](TestEntry& e) { e.zip64Central = kZip64Compressed; }},
        Zip64Case{"central: local header offset",
                  [](TestEntry& e) { e.zip64Central = kZip64Offset; }},
        Zip64Case{"central: disk start", [](TestEntry& e) { e.zip64Central = kZip64Disk; }},
        Zip64Case{"central: all four",
                  [](TestEntry& e) {
                    e.zip64Central = kZip64Size | kZip64Compressed | kZip64Offset | kZip64Disk;
                  }},
        Zip64Case{"local: both sizes",
                  [](TestEntry& e) { e.zip64Local = kZip64Size | kZip64Compressed; }},
        Zip64Case{"local: uncompressed size alone",
                  [](TestEntry& e) { e.zip64Local = kZip64Size; }},
        Zip64Case{"central and local, all of them",
                  [](TestEntry& e) {
                    e.zip64Central = kZip64Size | kZip64Compressed | kZip64Offset | kZip64Disk;
                    e.zip64Local = kZip64Size | kZip64Compressed;
                  }},
        Zip64Case{"a data descriptor with 8-byte sizes",
                  [](TestEntry& e) {
                    // Zeros in the local header are not a mismatch when a descriptor behind the
                    // data carries the sizes, here 8 bytes each.
                    e.zerosInLocalHeader = true;
                    e.descriptor = e.descriptor64 = true;
                    e.zip64Central = kZip64Size | kZip64Compressed;
                  }},
        Zip64Case{"a data descriptor with 4-byte sizes", [](TestEntry& e) { e.descriptor = true; }},
        Zip64Case{"the Zip64 end record and locator", nullptr, true},
        Zip64Case{"Zip64 end record, locator and every Zip64 field",
                  [](TestEntry& e) {
                    e.zip64Central = kZip64Size | kZip64Compressed | kZip64Offset;
                    e.zip64Local = kZip64Size | kZip64Compressed;
                  },
                  true},
        Zip64Case{"a Zip64 end record with 4 GiB of bytes claimed in front of it", nullptr, true,
                  [](TestArchive& a) {
                    // The offset has 8 bytes, low half first, so a 1 at + 4 adds 4 GiB. The
                    // directory would then lie far past the end of this small file.
                    Patch32(a.bytes, a.zip64End + field::kZip64EndDirectoryOffset + 4, 1);
                  },
                  RESULT_NO_FILE},
        Zip64Case{"a Zip64 end record whose count disagrees with a valid classic count", nullptr,
                  true,
                  [](TestArchive& a) {
                    // The archive has two entries. A 3 is no placeholder as 0xFFFF would be, so it
                    // is a statement of its own and must agree with the Zip64 record.
                    Patch16(a.bytes, a.end + field::kEndEntriesOnDisk, 3);
                    Patch16(a.bytes, a.end + field::kEndTotalEntries, 3);
                  },
                  RESULT_NO_FILE},
        Zip64Case{"a Zip64 end record whose size disagrees with a valid classic size", nullptr,
                  true,
                  [](TestArchive& a) {
                    Patch32(a.bytes, a.end + field::kEndDirectorySize,
                            static_cast<uint32_t>(a.zip64End - a.central[0] - 1));
                  },
                  RESULT_NO_FILE},
        Zip64Case{
            "a Zip64 end record counting entries on other disks", nullptr, true,
            [](TestArchive& a) { Patch32(a.bytes, a.zip64End + field::kZip64EndTotalEntries, 5); },
            RESULT_NO_FILE},
        Zip64Case{"a locator pointing nowhere, the record right in front of it", nullptr, true,
                  [](TestArchive& a) {
                    // Far beyond the end of the file. The archive still opens, because the record
                    // is also looked for right in front of the locator.
                    Patch32(a.bytes, a.locator + field::kLocatorEndRecordOffset, 0x7FFFFFF0);
                  }},
        Zip64Case{"a locator with no Zip64 end record", nullptr, true,
                  [](TestArchive& a) { a.bytes[a.zip64End] = 'X'; }, RESULT_NO_FILE},
        Zip64Case{"a valid Zip64 end record, placeholders in the classic disk numbers too", nullptr,
                  true,
                  [](TestArchive& a) {
                    // 0xFFFF refers the reader to the Zip64 record, so it contradicts nothing; the
                    // next case shows that a plain 1 in the classic disk number does.
                    Patch16(a.bytes, a.end + field::kEndDisk, 0xFFFF);
                    Patch16(a.bytes, a.end + field::kEndDirectoryDisk, 0xFFFF);
                  }},
        Zip64Case{"a Zip64 end record beside a classic disk number of 1", nullptr, true,
                  [](TestArchive& a) { Patch16(a.bytes, a.end + field::kEndDisk, 1); },
                  RESULT_NO_FILE},
        Zip64Case{"a locator's signature ending the directory, disks that make no sense",
                  [](TestEntry& e) { e.comment = std::string("PK\x06\x07") + "abcdefghijklmnop"; }},
        Zip64Case{"a locator's signature ending the directory, pointing at no record",
                  [](TestEntry& e) {
                    // The comment ends the last central header, so it stands where a locator
                    // would, right before the end record. Its 20 bytes read as one: signature,
                    // disk 0, offset 5, one disk in all. At offset 5 there is no Zip64 end record,
                    // so the archive stays classic. The length is given because the literal holds
                    // zero bytes.
                    e.comment = std::string("PK\x06\x07\0\0\0\0\x05\0\0\0\0\0\0\0\x01\0\0\0", 20);
                  }},
        Zip64Case{"a saturated size without a Zip64 block", nullptr, false,
                  [](TestArchive& a) {
                    // A saturated size sends the reader to a Zip64 block that this entry lacks.
                    // Only the entry fails; the archive still opens.
                    Patch32(a.bytes, a.central[1] + field::kCentralUncompressed, 0xFFFFFFFF);
                  },
                  RESULT_OK, RESULT_BAD_LOCAL_HEADER},
        Zip64Case{"a Zip64 block too short for the saturated values",
                  [](TestEntry& e) { e.zip64Central = kZip64Size; }, false,
                  [](TestArchive& a) {
                    // The block holds 8 bytes for the uncompressed size alone; with the compressed
                    // size saturated as well, two values are wanted from it.
                    Patch32(a.bytes, a.central[1] + field::kCentralCompressed, 0xFFFFFFFF);
                  },
                  RESULT_OK, RESULT_BAD_LOCAL_HEADER},
        Zip64Case{"a Zip64 size in the local header that differs from the central one",
                  [](TestEntry& e) { e.zip64Local = kZip64Size | kZip64Compressed; }, false,
                  [](TestArchive& a) { a.bytes[a.local[1] + 30 + 5 + 4] ^= 1; }, RESULT_OK,
                  RESULT_BAD_LOCAL_HEADER}));

// --- More than 65,535 entries --------------------------------------------------------------------

class ManyEntries : public ::testing::TestWithParam<bool> {};

// 70,000 entries: with a Zip64 end record, or with only the classic 16-bit count (which wrapped
// to 4,464), every one is counted and can be extracted.
TEST_P(ManyEntries, AllAreCountedAndReached) {
  constexpr int32_t kCount = 70000;
  std::vector<TestEntry> entries;
  entries.reserve(kCount);
  for (int32_t i = 0; i < kCount; ++i)
    entries.push_back(Stored("e" + std::to_string(i), std::to_string(i)));
  OpenedArchive opened(BuildArchive(entries, 0, "", GetParam()));
  ASSERT_EQ(opened.openResult, RESULT_OK);
  EntryInfo info;
  ASSERT_EQ(GetEntryInfo(*opened.reader, -1, info), RESULT_OK);
  EXPECT_EQ(info.index, kCount);
  // 65,535 and 65,536 stand on either side of the 16-bit limit. An index cut to 16 bits would turn
  // 65,536 into 0, and the name and content, both made from the number, would show it.
  for (const int32_t i : {0, 65535, 65536, kCount - 1}) {
    ASSERT_EQ(GetEntryInfo(*opened.reader, i, info), RESULT_OK) << i;
    EXPECT_EQ(std::u16string(info.name), U16("e" + std::to_string(i)));
    ASSERT_EQ(ExtractEntry(*opened.reader, i, info.name), RESULT_OK) << i;
    const std::string text = std::to_string(i);
    EXPECT_EQ(ReadFileBytes(opened.Out("e" + text)), Bytes(text.begin(), text.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutZip64, ManyEntries, ::testing::Bool());

// The index takes room by what the directory holds: for 70,000 entries, less than the directory
// itself.
TEST(ManyEntries, TheIndexIsSmallerThanTheDirectory) {
  std::vector<TestEntry> entries;
  for (int32_t i = 0; i < 70000; ++i)
    entries.push_back(Stored("e" + std::to_string(i), ""));
  OpenedArchive opened(BuildArchive(entries));
  ASSERT_EQ(opened.openResult, RESULT_OK);
  const ArchiveIndex& index = *opened.Cursor().index;
  EXPECT_EQ(index.entryCount, 70000u);
  // Capacity counts, not size, so room reserved and left unused is measured too. Even one value
  // per entry in both lists takes 16 bytes, against 46 and the name for a central header.
  EXPECT_LT(
      (index.centralPositions.capacity() + index.sortedLocalOffsets.capacity()) * sizeof(uint64_t),
      index.directorySize);
}

// --- Entry counts that lie -----------------------------------------------------------------------

struct CountCase {
  const char* what;
  int32_t entries;
  bool zip64End;
  uint64_t stated;  // written into every count of the end records
  uint64_t found;   // what the reader counts
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.what;
}

// Writes `count` into both counts of the classic end record and, when there is one, of the Zip64
// end record (whose classic counts stay placeholders).
void StateCount(TestArchive& a, uint64_t count) {
  // Position 0 stands for no Zip64 end record; a real one cannot be there, since local headers
  // come before it.
  if (a.zip64End == 0) {
    Patch16(a.bytes, a.end + field::kEndEntriesOnDisk, static_cast<uint32_t>(count));
    Patch16(a.bytes, a.end + field::kEndTotalEntries, static_cast<uint32_t>(count));
    return;
  }
  // Both counts get the same value, as a record whose two counts differ is refused on opening. The
  // 8 bytes go in as two halves, low one first: 2^63 becomes 0 and 0x80000000.
  for (const size_t at : {field::kZip64EndEntriesOnDisk, field::kZip64EndTotalEntries}) {
    Patch32(a.bytes, a.zip64End + at, static_cast<uint32_t>(count));
    Patch32(a.bytes, a.zip64End + at + 4, static_cast<uint32_t>(count >> 32));
  }
}

class LyingCount : public ::testing::TestWithParam<CountCase> {};

// Every central header in the directory is an entry, whatever the end records count: none is
// dropped, none is made up, and the count they state stays known, so the difference can be told.
TEST_P(LyingCount, EveryHeaderInTheDirectoryCounts) {
  const CountCase& c = GetParam();
  std::vector<TestEntry> entries;
  for (int32_t i = 0; i < c.entries; ++i)
    entries.push_back(Stored("e" + std::to_string(i), std::to_string(i)));
  TestArchive archive = BuildArchive(entries, 0, "", c.zip64End);
  StateCount(archive, c.stated);
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.openResult, RESULT_OK) << opened.reader->failure.detail;
  EXPECT_EQ(EntryCount(*opened.reader), c.found);
  EXPECT_EQ(StatedEntryCount(*opened.reader), c.stated);
  const ArchiveIndex& index = *opened.Cursor().index;
  // The stated count must not decide how much is reserved: 10^8 positions of 8 bytes would take
  // 800 MB for a directory of two headers.
  EXPECT_LE(index.centralPositions.capacity() * sizeof(uint64_t), index.directorySize);
  // The last entry is reached only if the walk goes on past a stated count that is too low.
  for (const int32_t i : {0, c.entries - 1}) {
    EntryInfo info;
    ASSERT_EQ(GetEntryInfo(*opened.reader, i, info), RESULT_OK) << i;
    EXPECT_EQ(ExtractEntry(*opened.reader, i, info.name), RESULT_OK) << i;
  }
}

// 4,418 is 46 less than 70,000 modulo 65,536, which is 4,464. Adding back a whole wrap gives
// 69,954, so only walking the headers finds the right number. 65,535 is also the classic
// placeholder, here with no Zip64 record to refer to.
INSTANTIATE_TEST_SUITE_P(
    Cases, LyingCount,
    ::testing::Values(CountCase{"2 counted, 3 held", 3, false, 2, 3},
                      CountCase{"65,535 counted, 1 held", 1, false, 65535, 1},
                      CountCase{"a 16-bit count off by more than its wrap: 4,418 of 70,000", 70000,
                                false, 4418, 70000},
                      CountCase{"a Zip64 count cut to 16 bits: 4,464 of 70,000", 70000, true,
                                70000 % 65536, 70000},
                      CountCase{"a Zip64 count of 10^8 over 2 entries", 2, true, 100'000'000, 2},
                      CountCase{"a Zip64 count of 2^63 over 2 entries", 2, true, uint64_t{1} << 63,
                                2}));

// A central header that cannot be read ends the walk: the entries the end record states are
// counted as before, those from that header on fail, and a count the directory cannot hold is cut
// to what its size can.
TEST(LyingCount, AnUnreadableHeaderEndsTheWalk) {
  for (const uint64_t stated : {uint64_t{3}, uint64_t{100'000'000}}) {
    SCOPED_TRACE(stated);
    TestArchive archive =
        BuildArchive({Stored("a", "1"), Stored("b", "2"), Stored("c", "3")}, 0, "", true);
    StateCount(archive, stated);
    archive.bytes[archive.central[1]] = 'X';
    OpenedArchive opened(archive);
    ASSERT_EQ(opened.openResult, RESULT_OK);
    const uint64_t directorySize = archive.zip64End - archive.central[0];
    // 46 bytes is the least a central header takes. With one-letter names the three headers make 3
    // * 47 = 141 bytes, and 141 / 46 is 3, so 10^8 is cut to 3; a stated 3 stays.
    EXPECT_EQ(EntryCount(*opened.reader), std::min<uint64_t>(stated, directorySize / 46));
    EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"a"), RESULT_OK);
    // The header of entry 2 is intact, but its position follows from the length of the one before
    // it, so it cannot be reached.
    for (const int32_t i : {1, 2}) {
      EXPECT_EQ(ExtractEntry(*opened.reader, i, u"x"), RESULT_BAD_LOCAL_HEADER) << i;
    }
  }
}

}  // namespace
}  // namespace quorvex
