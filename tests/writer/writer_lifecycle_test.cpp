// The writer's lifecycle: creation, the central directory and end record, and every way a write
// can fall short while closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/fault_injection.h"
#include "tests/support/os_support.h"
#include "tests/support/test_support.h"
#include "writer/archive_writer.h"
#include "writer/central_records.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;
using test::Bytes;
using test::Le16;
using test::Le32;

class WriterLifecycle : public ::testing::Test {
 protected:
  void TearDown() override { faults::Disarm(); }

  // An entry as AddEntry would keep it, without writing its local part.
  static EntryHeader Entry(const std::string& name, uint32_t localHeaderOffset) {
    EntryHeader entry;
    entry.flags = zip::kFlagDeflateMaximum;
    entry.method = zip::kMethodDeflated;
    entry.dosDateTime = 0x50A46C2F;
    entry.crc = 0xDEADBEEF;
    entry.compressedSize = 100;
    entry.uncompressedSize = 300;
    entry.nameLength = static_cast<uint32_t>(name.size());
    entry.externalAttributes = 0x81800020;
    entry.localHeaderOffset = localHeaderOffset;
    entry.centralExtra = {0x55, 0x54, 0x05, 0x00, 0x07, 1, 2, 3, 4};
    entry.name = name;
    return entry;
  }

  test::ScratchDir dir;
};

TEST_F(WriterLifecycle, AnArchiveWithNoEntriesIsTheBareEndRecord) {
  ArchiveWriter writer;
  ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
  EXPECT_EQ(CloseWriter(writer), RESULT_OK);
  EXPECT_EQ(WritePosition(writer), 22u);
  Bytes expected(22, 0);
  expected[0] = 0x50, expected[1] = 0x4B, expected[2] = 0x05, expected[3] = 0x06;
  EXPECT_EQ(test::ReadFileBytes("simple1.zip"), expected);
  EXPECT_EQ(CloseWriter(writer), RESULT_OK) << "a second close writes nothing and succeeds";
  EXPECT_EQ(test::ReadFileBytes("simple1.zip"), expected);
}

TEST_F(WriterLifecycle, CreateOutputRefusesAWriterThatIsNotEmpty) {
  const auto check = [](auto&& spoil, const char* what) {
    ArchiveWriter writer;
    spoil(writer);
    EXPECT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_BAD_STATE) << what;
  };
  check([](ArchiveWriter& w) { CreateOutput(w, u"first.zip"); }, "output already open");
  check([](ArchiveWriter& w) { w.stickyError = RESULT_BAD_STATE; }, "sticky error");
  check([](ArchiveWriter& w) { w.closed = true; }, "closed");
  EXPECT_FALSE(fs::exists("simple1.zip"));
}

TEST_F(WriterLifecycle, AnArchiveThatCannotBeCreatedIsNoFileAndTouchesNothing) {
  fs::create_directory("simple1.zip");
  ArchiveWriter writer;
  EXPECT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_NO_FILE);
  EXPECT_TRUE(fs::is_directory("simple1.zip"));

  test::WriteFileText("locked.zip", "old archive");
  fs::permissions("locked.zip", fs::perms::owner_write, fs::perm_options::remove);
  ArchiveWriter second;
  EXPECT_EQ(CreateOutput(second, u"locked.zip"), RESULT_NO_FILE);
  EXPECT_EQ(test::ReadFileBytes("locked.zip").size(), 11u);
}

TEST_F(WriterLifecycle, OutputStepsWithNoOutputRecordABadState) {
  ArchiveWriter writer;
  const uint8_t byte = 0;
  EXPECT_EQ(WriteOutput(writer, &byte, 1), 0u);
  EXPECT_EQ(writer.stickyError, RESULT_BAD_STATE);
  ArchiveWriter other;
  EXPECT_FALSE(SeekOutput(other, 0));
  EXPECT_EQ(other.stickyError, RESULT_BAD_STATE);
}

TEST_F(WriterLifecycle, CentralDirectoryListsEntriesInOrderWithTrueOffsets) {
  ArchiveWriter writer;
  ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
  writer.entries = {Entry("znsimple.jpg", 0), Entry("znsimple.txt", 1000)};
  ASSERT_EQ(CloseWriter(writer), RESULT_OK);
  const Bytes archive = test::ReadFileBytes("simple1.zip");
  ASSERT_EQ(archive.size(), 134u + 22u) << "two central headers of 67 bytes and the end record";
  for (size_t i = 0; i < 2; ++i) {
    const size_t at = 67 * i;
    EXPECT_EQ(Le32(archive, at), 0x02014B50u);
    EXPECT_EQ(Le16(archive, at + 4), 0x0B17);
    EXPECT_EQ(Le16(archive, at + 6), 20);
    EXPECT_EQ(Le16(archive, at + 8), 0x0002);
    EXPECT_EQ(Le16(archive, at + 10), 8);
    EXPECT_EQ(Le16(archive, at + 12), 0x6C2F) << "time first";
    EXPECT_EQ(Le16(archive, at + 14), 0x50A4) << "then date";
    EXPECT_EQ(Le32(archive, at + 16), 0xDEADBEEFu);
    EXPECT_EQ(Le32(archive, at + 20), 100u);
    EXPECT_EQ(Le32(archive, at + 24), 300u);
    EXPECT_EQ(Le16(archive, at + 28), 12);
    EXPECT_EQ(Le16(archive, at + 30), 9);
    EXPECT_EQ(Le16(archive, at + 32), 0);
    EXPECT_EQ(Le16(archive, at + 34), 0);
    EXPECT_EQ(Le16(archive, at + 36), 0);
    EXPECT_EQ(Le32(archive, at + 38), 0x81800020u);
    EXPECT_EQ(Le32(archive, at + 42), i == 0 ? 0u : 1000u);
    EXPECT_EQ(std::string(archive.begin() + at + 46, archive.begin() + at + 58),
              i == 0 ? "znsimple.jpg" : "znsimple.txt");
    EXPECT_EQ(Bytes(archive.begin() + at + 58, archive.begin() + at + 67),
              (Bytes{0x55, 0x54, 0x05, 0x00, 0x07, 1, 2, 3, 4}));
  }
  const size_t end = 134;
  EXPECT_EQ(Le32(archive, end), 0x06054B50u);
  EXPECT_EQ(Le16(archive, end + 4), 0);
  EXPECT_EQ(Le16(archive, end + 6), 0);
  EXPECT_EQ(Le16(archive, end + 8), 2);
  EXPECT_EQ(Le16(archive, end + 10), 2);
  EXPECT_EQ(Le32(archive, end + 12), 134u);
  EXPECT_EQ(Le32(archive, end + 16), 0u);
  EXPECT_EQ(Le16(archive, end + 20), 0);
  EXPECT_TRUE(writer.entries.empty());
}

uint64_t Le64(const Bytes& bytes, size_t at) {
  return Le32(bytes, at) + (uint64_t{Le32(bytes, at + 4)} << 32);
}

// The last `count` bytes of a file that may be too large to read whole.
Bytes Tail(const fs::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(-static_cast<std::streamoff>(count), std::ios::end);
  Bytes bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return bytes;
}

// A value that does not fit its central header field goes into a Zip64 block ahead of the
// timestamp, in the block's order, and the field holds the marker. Sizes that the local header
// carries in its block are carried there too, whatever their value.
TEST_F(WriterLifecycle, CentralHeadersCarryWhatDoesNotFitInAZip64Block) {
  constexpr uint64_t kBig = (uint64_t{5} << 30) + 7;
  struct Case {
    const char* what;
    uint64_t uncompressed, compressed, offset;
    bool zip64Sizes;
    std::vector<uint64_t> block;  // expected values of the Zip64 block, none for no block
  };
  const Case cases[] = {
      {"everything fits", 300, 100, 1000, false, {}},
      {"sizes too large", kBig, kBig - 1, 1000, true, {kBig, kBig - 1}},
      {"reserved sizes that fit", 300, 100, 1000, true, {300, 100}},
      {"offset too large", 300, 100, kBig, false, {kBig}},
      {"all three", kBig, 100, kBig + 1, true, {kBig, 100, kBig + 1}},
      {"the marker itself", 0xFFFFFFFF, 100, 0xFFFFFFFF, true, {0xFFFFFFFF, 100, 0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter writer;
    ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
    EntryHeader entry = Entry("big.bin", 0);
    entry.uncompressedSize = c.uncompressed;
    entry.compressedSize = c.compressed;
    entry.localHeaderOffset = c.offset;
    entry.zip64Sizes = c.zip64Sizes;
    writer.entries = {entry};
    ASSERT_EQ(CloseWriter(writer), RESULT_OK);
    const Bytes archive = test::ReadFileBytes("simple1.zip");
    const auto field = [&](size_t at, uint64_t value) {
      const bool inBlock = std::find(c.block.begin(), c.block.end(), value) != c.block.end();
      EXPECT_EQ(Le32(archive, at), inBlock ? 0xFFFFFFFFu : value) << "field at " << at;
    };
    field(20, c.compressed);
    field(24, c.uncompressed);
    field(42, c.offset);
    const size_t extra = 46 + 7;
    if (c.block.empty()) {
      EXPECT_EQ(Le16(archive, 30), 9);
      EXPECT_EQ(Le16(archive, extra), 0x5455);
      continue;
    }
    EXPECT_EQ(Le16(archive, 30), 4 + 8 * c.block.size() + 9);
    EXPECT_EQ(Le16(archive, extra), 0x0001);
    EXPECT_EQ(Le16(archive, extra + 2), 8 * c.block.size());
    for (size_t i = 0; i < c.block.size(); ++i)
      EXPECT_EQ(Le64(archive, extra + 4 + 8 * i), c.block[i]) << "value " << i;
    EXPECT_EQ(Le16(archive, extra + 4 + 8 * c.block.size()), 0x5455) << "the timestamp follows";
  }
}

// More entries than 16 bits count, or a directory beyond 4 GiB, need the Zip64 end record and its
// locator before the end record, which then holds the markers for what does not fit. Exactly
// 65,535 entries still fit the end record.
TEST_F(WriterLifecycle, TheEndRecordsCarryWhatDoesNotFitInZip64Records) {
  struct Case {
    const char* what;
    size_t entries;
    uint64_t directoryOffset;  // where the central directory begins (a sparse gap before it)
    bool zip64;
  };
  const Case cases[] = {
      {"65,535 entries", 0xFFFF, 0, false},
      {"65,536 entries", 0x10000, 0, true},
      {"a directory past 4 GiB", 2, uint64_t{5} << 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter writer;
    ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
    writer.entries.assign(c.entries, Entry("a", 0));
    ASSERT_TRUE(SeekOutput(writer, c.directoryOffset));
    ASSERT_EQ(CloseWriter(writer), RESULT_OK);
    const uint64_t directorySize = c.entries * (46 + 1 + 9);
    const Bytes tail = Tail("simple1.zip", 56 + 20 + 22);
    const size_t end = 56 + 20;
    EXPECT_EQ(Le32(tail, end), 0x06054B50u);
    EXPECT_EQ(Le16(tail, end + 10), c.entries > 0xFFFF ? 0xFFFF : c.entries);
    EXPECT_EQ(Le32(tail, end + 12), directorySize);
    EXPECT_EQ(Le32(tail, end + 16), c.directoryOffset >= 0xFFFFFFFF ? 0xFFFFFFFF : 0u);
    if (!c.zip64) {
      EXPECT_NE(Le32(tail, 56), 0x07064B50u) << "no locator";
      EXPECT_EQ(fs::file_size("simple1.zip"), directorySize + 22);
      continue;
    }
    EXPECT_EQ(Le32(tail, 0), 0x06064B50u);
    EXPECT_EQ(Le64(tail, 4), 44u) << "the record's size after that field";
    EXPECT_EQ(Le16(tail, 12), 0x0B2D);
    EXPECT_EQ(Le16(tail, 14), 45);
    EXPECT_EQ(Le32(tail, 16), 0u);
    EXPECT_EQ(Le32(tail, 20), 0u);
    EXPECT_EQ(Le64(tail, 24), c.entries);
    EXPECT_EQ(Le64(tail, 32), c.entries);
    EXPECT_EQ(Le64(tail, 40), directorySize);
    EXPECT_EQ(Le64(tail, 48), c.directoryOffset);
    EXPECT_EQ(Le32(tail, 56), 0x07064B50u);
    EXPECT_EQ(Le32(tail, 60), 0u);
    EXPECT_EQ(Le64(tail, 64), c.directoryOffset + directorySize) << "where the Zip64 record is";
    EXPECT_EQ(Le32(tail, 72), 1u);
  }
}

// Every write of the close, fixed header bytes and end record included, is checked: whichever
// one fails or falls short, the close reports it.
TEST_F(WriterLifecycle, EveryShortWriteWhileClosingIsReported) {
  const auto closeWith = [&](auto&& injectFault) {
    ArchiveWriter writer;
    EXPECT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
    writer.entries = {Entry("a.txt", 0), Entry("b.txt", 50)};
    injectFault();
    return CloseWriter(writer);
  };
  ASSERT_EQ(closeWith([] { faults::StartCounting(); }), RESULT_OK);
  const uint32_t writes = faults::CallCount(faults::Operation::kWrite);
  ASSERT_EQ(writes, 2 * (46 + 2) + 22u) << "fixed bytes one by one, name and extra in one call";
  for (uint32_t n = 1; n <= writes; ++n) {
    for (faults::Effect effect : {faults::Effect::kFail, faults::Effect::kShortWrite}) {
      EXPECT_EQ(closeWith([&] { faults::Arm(faults::Operation::kWrite, n, effect); }),
                RESULT_WRITE_FAILED)
          << "write " << n;
    }
  }
}

// Packed central records are the bytes the headers would have been written as, wherever they
// were kept: all in memory, moved to the file after every entry or now and then, or some packed
// and the newest still entry headers at the close. The entries cover the header's variable
// parts: a Zip64 block, a chunk table, a comment and a copied central header.
TEST_F(WriterLifecycle, PackedEntriesCloseToTheSameBytesWhereverTheyWereKept) {
  std::vector<EntryHeader> entries;
  for (uint32_t i = 0; i < 40; ++i)
    entries.push_back(Entry("folder/entry" + std::to_string(i) + ".txt", i * 100));
  entries[3].chunkTable = {0x51, 0x43, 0x04, 0x00, 9, 8, 7, 6};
  entries[5].comment = "a comment";
  entries[7].localHeaderOffset = (uint64_t{5} << 30) + 3;
  entries[7].zip64Sizes = true;
  entries[9].copiedCentral = Bytes(60, 0x42);
  const auto close = [&](const char* name, size_t bound, size_t packEvery, size_t unpackedTail) {
    ArchiveWriter writer;
    EXPECT_EQ(CreateOutput(writer, fs::path(name)), RESULT_OK);
    const size_t packed = packEvery == 0 ? 0 : entries.size() - unpackedTail;
    for (size_t i = 0; i < entries.size(); ++i) {
      writer.entries.push_back(entries[i]);
      if (i < packed && ((i + 1) % packEvery == 0 || i + 1 == packed)) {
        EXPECT_TRUE(PackEntries(writer, bound));
      }
    }
    EXPECT_EQ(CloseWriter(writer), RESULT_OK);
    return test::ReadFileBytes(name);
  };
  const Bytes expected = close("plain.zip", kCentralRecordsInMemory, 0, 0);
  struct Case {
    const char* what;
    size_t bound, packEvery, unpackedTail;
  };
  for (const Case& c : {Case{"in memory, packed one at a time", kCentralRecordsInMemory, 1, 0},
                        Case{"moved to the file after every entry", 1, 1, 0},
                        Case{"moved now and then, packed seven at a time", 500, 7, 0},
                        Case{"the newest five never packed", 300, 1, 5}}) {
    EXPECT_EQ(close("packed.zip", c.bound, c.packEvery, c.unpackedTail), expected) << c.what;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "the records' file is gone with the writer";
}

TEST_F(WriterLifecycle, ARecordFileThatCannotBeWrittenFailsTheClose) {
  ArchiveWriter writer;
  ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
  writer.entries = {Entry("a.txt", 0)};
  faults::Arm(faults::Operation::kWrite, 1);  // the move of the records to their file
  EXPECT_FALSE(PackEntries(writer, 1));
  faults::Disarm();
  writer.entries = {Entry("b.txt", 50)};
  EXPECT_FALSE(PackEntries(writer, 1));
  EXPECT_EQ(CloseWriter(writer), RESULT_WRITE_FAILED);
  EXPECT_FALSE(fs::exists("simple1.zip"));
}

TEST_F(WriterLifecycle, AFailedFirstCentralHeaderStopsTheDirectoryAndOmitsTheEndRecord) {
  ArchiveWriter writer;
  ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
  writer.entries = {Entry("a.txt", 0), Entry("b.txt", 50)};
  faults::Arm(faults::Operation::kWrite, 47);  // the first name
  EXPECT_EQ(WriteCentralDirectory(writer), RESULT_WRITE_FAILED);
  faults::Disarm();
  ASSERT_TRUE(writer.output.SeekToRealEnd());  // flushed, so the temporary file can be read
  EXPECT_EQ(test::ReadFileBytes(writer.output.TemporaryPath()).size(), 46u)
      << "the failed header's fixed part only: nothing after it, no end record";
  EXPECT_TRUE(writer.entries.empty());
}

// The archive is written beside its target and renamed over it only when whole: a close that
// fails, a file-system failure at any time before it, or a writer released without its close
// leave the earlier archive exactly as it was and no temporary file behind.
TEST_F(WriterLifecycle, OnlyAWholeArchiveReplacesTheEarlierOne) {
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const auto onlyTheEarlierArchiveIsThere = [&] {
    EXPECT_EQ(test::ReadFileBytes("simple1.zip"), earlier);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  };
  struct Case {
    const char* what;
    faults::Operation operation;
    uint32_t nth;
  };
  const Case cases[] = {{"a central header falls short", faults::Operation::kWrite, 47},
                        {"the end record falls short", faults::Operation::kWrite, 2 * 48 + 3},
                        {"a positioning step failed earlier", faults::Operation::kSeek, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes("simple1.zip", earlier);
    ArchiveWriter writer;
    ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
    writer.entries = {Entry("a.txt", 0), Entry("b.txt", 50)};
    faults::Arm(c.operation, c.nth);
    if (c.operation == faults::Operation::kSeek) {
      EXPECT_FALSE(SeekOutput(writer, 0));
    }
    EXPECT_EQ(CloseWriter(writer), RESULT_WRITE_FAILED);
    faults::Disarm();
    onlyTheEarlierArchiveIsThere();
  }
  {
    ArchiveWriter abandoned;
    ASSERT_EQ(CreateOutput(abandoned, u"simple1.zip"), RESULT_OK);
    abandoned.entries = {Entry("a.txt", 0)};
  }
  onlyTheEarlierArchiveIsThere();

  ArchiveWriter writer;
  ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK);
  ASSERT_EQ(CloseWriter(writer), RESULT_OK);
  EXPECT_EQ(test::ReadFileBytes("simple1.zip").size(), 22u) << "a whole archive replaces it";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Renamed over a device, the archive would replace the device itself; other things that are not
// files are refused as a direct write would refuse them.
TEST_F(WriterLifecycle, ATargetThatIsNotARegularFileIsRefused) {
  for (const std::u16string& target : test::DevicePaths()) {
    ArchiveWriter writer;
    EXPECT_EQ(CreateOutput(writer, target.c_str()), RESULT_NO_FILE);
    EXPECT_EQ(platform::GetPathKind(target), platform::PathKind::kOther) << "still the device";
  }
}

}  // namespace
}  // namespace quorvex
