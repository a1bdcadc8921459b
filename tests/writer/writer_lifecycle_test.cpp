// The writer's lifecycle: creation, the central directory and end record, and every way a write
// can fall short while closing.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault_injection.h"
#include "tests/support/test_support.h"
#include "writer/archive_writer.h"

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
    std::copy(name.begin(), name.end(), entry.name.begin());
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
  for (const char16_t* target : {u"/dev/full", u"/dev/null"}) {
    ArchiveWriter writer;
    EXPECT_EQ(CreateOutput(writer, target), RESULT_NO_FILE);
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace quorvex
