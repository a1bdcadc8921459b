// Adding entries: the headers as finally written and as first written, names, attributes,
// times, limits, and every way a write or a positioning step can fail on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "platform/fault_injection.h"
#include "platform/text.h"
#include "tests/support/os_support.h"
#include "tests/writer/archive_view.h"
#include "writer/archive_writer.h"
#include "zipformat/time_conversion.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;
using test::ArchiveView;
using test::Bytes;
using test::CentralView;

class AddEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateOutput(writer, u"simple1.zip"), RESULT_OK); }
  void TearDown() override { faults::Disarm(); }

  ArchiveView CloseAndParse() {
    EXPECT_EQ(CloseWriter(writer), RESULT_OK);
    return test::ParseArchive(test::ReadFileBytes("simple1.zip"));
  }

  test::ScratchDir dir;
  ArchiveWriter writer;
};

TEST(StoredExtension, ArchivesAreStoredAndEverythingElseDeflated) {
  for (const char16_t* stored : {u"backup.ZIP", u"notes.tar.gz", u"x.z", u"data.TGZ", u".gz",
                                 u"a.Zoo", u"b.arc", u"c.LZH", u"d.arj"}) {
    EXPECT_TRUE(IsStoredExtension(stored)) << platform::Utf8FromUtf16(stored);
  }
  for (const char16_t* deflated :
       {u"zipfile", u"a.zip2", u"a.zip/b", u"znsimple.jpg", u"gz", u"a.zi", u"a.tgz.txt"}) {
    EXPECT_FALSE(IsStoredExtension(deflated)) << platform::Utf8FromUtf16(deflated);
  }
}

TEST_F(AddEntryTest, FinalHeadersAgreeAndCarryTheSourcesTimes) {
  const Bytes text = test::RandomBytes(50'000, 1);  // random: the compressor falls back to stored
  test::WriteFileBytes("data.bin", text);
  test::WriteFileText("notes.gz", "already compressed, or so the name says");
  ASSERT_EQ(AddEntry(writer, u"data.bin", u"data.bin"), RESULT_OK);
  ASSERT_EQ(AddEntry(writer, u"notes.gz", u"notes.gz"), RESULT_OK);
  const ArchiveView view = CloseAndParse();
  ASSERT_EQ(view.entries.size(), 2u);
  EXPECT_EQ(view.entriesOnDisk, 2);

  struct stat info {};
  ASSERT_EQ(::stat("data.bin", &info), 0);
  for (const CentralView& entry : view.entries) {
    const bool deflated = entry.name == "data.bin";
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.versionMadeBy, 0x0B17);
    EXPECT_EQ(entry.versionNeeded, 20);
    EXPECT_EQ(entry.local.versionNeeded, 20);
    EXPECT_EQ(entry.flags, deflated ? 0x0002 : 0x0000);
    EXPECT_EQ(entry.local.flags, entry.flags);
    EXPECT_EQ(entry.method, deflated ? 8 : 0);
    EXPECT_EQ(entry.local.method, entry.method);
    EXPECT_EQ(entry.local.crc, entry.crc);
    EXPECT_EQ(entry.local.compressedSize, entry.compressedSize);
    EXPECT_EQ(entry.local.uncompressedSize, entry.uncompressedSize);
    EXPECT_EQ(entry.local.time, entry.time);
    EXPECT_EQ(entry.local.date, entry.date);
    EXPECT_EQ(entry.local.name, entry.name);
    EXPECT_EQ(entry.commentLength, 0);
    EXPECT_EQ(entry.diskStart, 0);
    EXPECT_EQ(entry.internalAttributes, 0);
    const Bytes contents = test::EntryContents(entry);
    EXPECT_EQ(contents.size(), entry.uncompressedSize);
    EXPECT_EQ(entry.crc, crc32(0, contents.data(), static_cast<uInt>(contents.size())));
    if (!deflated) {
      EXPECT_EQ(entry.compressedSize, entry.uncompressedSize);
    }

    ASSERT_EQ(entry.local.extra.size(), 17u);
    EXPECT_EQ(Bytes(entry.local.extra.begin(), entry.local.extra.begin() + 5),
              (Bytes{0x55, 0x54, 0x0D, 0x00, 0x07}));
    ASSERT_EQ(entry.extra.size(), 9u);
    EXPECT_EQ(Bytes(entry.extra.begin(), entry.extra.begin() + 5),
              (Bytes{0x55, 0x54, 0x05, 0x00, 0x07}));
    EXPECT_EQ(test::Le32(entry.extra, 5), test::Le32(entry.local.extra, 5))
        << "the central block repeats the modification time";
  }
  const CentralView& data = view.entries[0];
  EXPECT_EQ(test::EntryContents(data), text);
  EXPECT_EQ(static_cast<time_t>(test::Le32(data.local.extra, 5)), info.st_mtime);
  EXPECT_EQ(static_cast<time_t>(test::Le32(data.local.extra, 9)), info.st_atime);
  // The DOS fields hold the same instant, in UTC, at two-second resolution.
  const platform::FileTime dos = FileTimeFromDosDateTime(data.date, data.time);
  EXPECT_EQ(UnixTimeFromFileTime(dos), info.st_mtime - info.st_mtime % 2);
  EXPECT_EQ(data.localHeaderOffset, 0u);
  EXPECT_EQ(view.entries[1].localHeaderOffset, 30u + 8 + 17 + data.compressedSize);
}

TEST_F(AddEntryTest, TheProvisionalHeaderCarriesPlaceholders) {
  // Failing the seek back leaves the first header in the file as it was first written. For a
  // source of at most 40 bytes the source takes two positioning calls (the position query and
  // the return to its start); the third is the writer's seek back.
  QUORVEX_SKIP_ON_WINDOWS("the writer holds the archive unshared, so it cannot be read here");
  test::WriteFileText("a.txt", "hello hello hello hello");
  test::WriteFileText("a.zip", "stored bytes");
  for (const char16_t* name : {u"a.txt", u"a.zip"}) {
    const uint32_t offset = writer.writePosition;
    faults::Arm(faults::Operation::kSeek, 3);
    ASSERT_EQ(AddEntry(writer, name, name), RESULT_SEEK_FAILED);
    faults::Disarm();
    const Bytes file = test::ReadFileBytes("simple1.zip");
    const test::LocalView local = test::ParseLocal(file, offset, 0);
    const bool stored = name == std::u16string_view(u"a.zip");
    EXPECT_EQ(local.flags, 0x0008);
    EXPECT_EQ(local.crc, 0u);
    EXPECT_EQ(local.uncompressedSize, stored ? 12u : 23u);
    EXPECT_EQ(local.compressedSize, stored ? 12u : 0u);
    EXPECT_EQ(writer.writePosition, file.size()) << "the failed entry is counted to the real end";
  }
  EXPECT_EQ(CloseAndParse().entries.size(), 0u);
}

TEST_F(AddEntryTest, EmptySources) {
  test::WriteFileText("empty.txt", "");
  ASSERT_EQ(AddEntry(writer, u"empty.txt", u"empty.txt"), RESULT_OK);
  ASSERT_EQ(AddEntry(writer, u"empty.zip", u"empty.txt"), RESULT_OK);
  const ArchiveView view = CloseAndParse();
  ASSERT_EQ(view.entries.size(), 2u);
  EXPECT_EQ(view.entries[0].compressedSize, 2u);
  EXPECT_EQ(view.entries[0].local.data, (Bytes{0x03, 0x00}));
  EXPECT_EQ(view.entries[0].uncompressedSize, 0u);
  EXPECT_EQ(view.entries[0].crc, 0u);
  EXPECT_EQ(view.entries[1].method, 0);
  EXPECT_EQ(view.entries[1].compressedSize, 0u);
  EXPECT_EQ(view.entries[1].uncompressedSize, 0u);
  EXPECT_EQ(view.entries[1].crc, 0u);
}

TEST_F(AddEntryTest, NamesAreStoredWithSlashesAsUtf8WithoutTheUtf8Flag) {
  test::WriteFileText("src.txt", "x");
  ASSERT_EQ(AddEntry(writer, u"dir\\sub\\file.txt", u"src.txt"), RESULT_OK);
  ASSERT_EQ(AddEntry(writer, u"\uD55C\uAE00/caf\u00E9.txt", u"src.txt"), RESULT_OK);
  const ArchiveView view = CloseAndParse();
  EXPECT_EQ(view.entries[0].name, "dir/sub/file.txt");
  EXPECT_EQ(view.entries[1].name, "\xED\x95\x9C\xEA\xB8\x80/caf\xC3\xA9.txt");
  EXPECT_EQ(view.entries[1].flags & 0x0800, 0);
}

TEST_F(AddEntryTest, NamesThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  test::WriteFileText("src.txt", "x");
  const std::u16string fits = std::u16string(86, u'\uD55C') + u"a";  // 86 * 3 + 1 = 259 bytes
  ASSERT_EQ(AddEntry(writer, fits.c_str(), u"src.txt"), RESULT_OK);
  const uint32_t position = writer.writePosition;
  const std::u16string tooLongUtf8 = std::u16string(86, u'\uD55C') + u"ab";  // 260 bytes
  EXPECT_EQ(AddEntry(writer, tooLongUtf8.c_str(), u"src.txt"), RESULT_BAD_ARGUMENTS);
  const std::u16string tooManyUnits(260, u'a');
  EXPECT_EQ(AddEntry(writer, tooManyUnits.c_str(), u"src.txt"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(writer.writePosition, position);
  const ArchiveView view = CloseAndParse();
  ASSERT_EQ(view.entries.size(), 1u);
  EXPECT_EQ(view.entries[0].name.size(), 259u);
}

TEST_F(AddEntryTest, AttributeWordsFollowTheSource) {
  test::WriteFileText("plain.txt", "plain");
  test::WriteFileText("locked.txt", "locked");
  fs::permissions("locked.txt", fs::perms::owner_write, fs::perm_options::remove);
  test::WriteFileText(".hidden", "hidden");
  test::MarkHidden(".hidden");
  test::WriteFileText("tool.sh", "#!/bin/sh\n");
  fs::permissions("tool.sh", fs::perms::owner_exec, fs::perm_options::add);
  // A program image: "MZ", a header offset at 0x3C, and "PE\0\0" there.
  Bytes image(200, 0);
  image[0] = 'M', image[1] = 'Z', image[0x3C] = 0x80;
  image[0x80] = 'P', image[0x81] = 'E';
  test::WriteFileBytes("program.exe", image);
  Bytes notQuite = image;
  notQuite[0x3C] = 0x90;  // header offset + 52 is beyond the file: not tested further
  notQuite.resize(0x90 + 52);
  notQuite[0x90] = 'P', notQuite[0x91] = 'E';
  test::WriteFileBytes("short.exe", notQuite);

  struct Case {
    const char16_t* name;
    uint32_t word;
  };
  const Case cases[] = {
      {u"plain.txt", 0x80000000 + 0x01000000 + 0x00800000 + 0x20},
      {u"locked.txt", 0x80000000 + 0x01000000 + 0x21},
      {u".hidden", 0x80000000 + 0x01000000 + 0x00800000 + 0x22},
      {u"tool.sh", 0x80000000 + 0x01000000 + 0x00800000 +
                       (test::kHasExecutePermission ? 0x00400000 : 0) + 0x20},
      {u"program.exe", 0x80000000 + 0x01000000 + 0x00800000 + 0x00400000 + 0x20},
      {u"short.exe", 0x80000000 + 0x01000000 + 0x00800000 + 0x20},
  };
  for (const Case& c : cases)
    ASSERT_EQ(AddEntry(writer, c.name, c.name), RESULT_OK);
  const ArchiveView view = CloseAndParse();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(view.entries[i].externalAttributes, cases[i].word) << view.entries[i].name;
  }
  EXPECT_EQ(test::EntryContents(view.entries[4]), image) << "the test leaves the data intact";
}

TEST_F(AddEntryTest, ASourceThatCannotBePositionedIsTakenWithTheLocalTimeAndNoSize) {
  const test::PipeSource pipe("streamed");
  ASSERT_EQ(AddEntry(writer, u"piped.txt", pipe.Path().c_str()), RESULT_OK);
  const ArchiveView view = CloseAndParse();
  ASSERT_EQ(view.entries.size(), 1u);
  EXPECT_EQ(view.entries[0].externalAttributes, 0x80000000u) << "no attributes can be read";
  EXPECT_EQ(view.entries[0].uncompressedSize, 8u);
  EXPECT_EQ(test::EntryContents(view.entries[0]), (Bytes{'s', 't', 'r', 'e', 'a', 'm', 'e', 'd'}));
}

TEST_F(AddEntryTest, MissingSourcesWriteNothing) {
  EXPECT_EQ(AddEntry(writer, u"a.txt", u"missing.txt"), RESULT_NO_FILE);
  fs::create_directory("folder");
  EXPECT_EQ(AddEntry(writer, u"folder", u"folder"), RESULT_NO_FILE);
  EXPECT_EQ(writer.writePosition, 0u);
  EXPECT_EQ(CloseAndParse().entries.size(), 0u);
  EXPECT_EQ(AddEntry(writer, u"a.txt", u"missing.txt"), RESULT_ALREADY_CLOSED);
}

TEST_F(AddEntryTest, LimitsOfTheRecordsAreRefusedBeforeTheHeader) {
  test::WriteFileText("small.txt", "small");
  // A source of 4 GiB: sparse, so the test costs no disk.
  {
    auto big = platform::File::CreateForWriting(u"big.bin");
    ASSERT_TRUE(big);
  }
  fs::resize_file("big.bin", uintmax_t{1} << 32);
  EXPECT_EQ(AddEntry(writer, u"big.bin", u"big.bin"), RESULT_WRITE_FAILED);
  EXPECT_EQ(writer.writePosition, 0u);

  // An archive that would pass 4 GiB.
  writer.writePosition = 0xFFFFFFFF - 100;
  EXPECT_EQ(AddEntry(writer, u"small.txt", u"small.txt"), RESULT_WRITE_FAILED);
  EXPECT_EQ(writer.writePosition, 0xFFFFFFFF - 100);
  writer.writePosition = 0;

  // A 65536th entry.
  writer.entries.resize(0xFFFF);
  EXPECT_EQ(AddEntry(writer, u"small.txt", u"small.txt"), RESULT_WRITE_FAILED);
  writer.entries.clear();
  EXPECT_EQ(fs::file_size("simple1.zip"), 0u);
  ASSERT_EQ(AddEntry(writer, u"small.txt", u"small.txt"), RESULT_OK) << "the writer goes on";
  EXPECT_EQ(CloseAndParse().entries.size(), 1u);
}

// Which call of which kind fails, and what AddEntry must report. The count of writes of the
// first header is 30 fixed bytes, the name and the extra field; data writes follow.
struct FaultCase {
  const char* what;
  const char16_t* name;
  faults::Operation operation;
  uint32_t first, last;  // the range of call numbers to fail, one at a time
  ResultCode expected;
};

class AddEntryFaults : public AddEntryTest, public ::testing::WithParamInterface<FaultCase> {};

// After a failure, a later entry and the close still produce an archive whose every offset is
// true: the failed entry's bytes sit unreferenced in the file.
TEST_P(AddEntryFaults, AreReportedAndLeaveAValidArchive) {
  const FaultCase& fault = GetParam();
  const Bytes payload = test::RandomBytes(40'000, 5);
  Bytes text;
  for (int i = 0; i < 2000; ++i)
    text.insert(text.end(), {'l', 'i', 'g', 'h', 't', ' '});
  test::WriteFileBytes("payload.bin", payload);
  test::WriteFileBytes("later.txt", text);
  for (uint32_t n = fault.first; n <= fault.last; ++n) {
    for (faults::Effect effect : {faults::Effect::kFail, faults::Effect::kShortWrite}) {
      if (effect == faults::Effect::kShortWrite && fault.operation != faults::Operation::kWrite) {
        continue;
      }
      SCOPED_TRACE(std::string(fault.what) + ", call " + std::to_string(n));
      ArchiveWriter local;
      ASSERT_EQ(CreateOutput(local, u"faulty.zip"), RESULT_OK);
      faults::Arm(fault.operation, n, effect);
      EXPECT_EQ(AddEntry(local, fault.name, u"payload.bin"), fault.expected);
      faults::Disarm();
      EXPECT_EQ(local.writePosition, fs::file_size("faulty.zip") + 0)
          << "counted to the output's real end";
      ASSERT_EQ(AddEntry(local, u"later.txt", u"later.txt"), RESULT_OK);
      ASSERT_EQ(CloseWriter(local), RESULT_OK);
      const ArchiveView view = test::ParseArchive(test::ReadFileBytes("faulty.zip"));
      ASSERT_EQ(view.entries.size(), 1u);
      EXPECT_EQ(test::EntryContents(view.entries[0]), text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AddEntryFaults,
    ::testing::Values(
        // Writes 1..32 are the first header's 30 fixed bytes, its name and its extra field.
        FaultCase{"first header", u"p.bin", faults::Operation::kWrite, 1, 32, RESULT_WRITE_FAILED},
        // A stored entry's data goes out in writes of 16384 bytes: the 33rd call is the first.
        FaultCase{"stored copy", u"p.zip", faults::Operation::kWrite, 33, 35, RESULT_WRITE_FAILED},
        // Random data deflates into stored blocks, handed over by the compressor's drain.
        FaultCase{"compressor drain", u"p.bin", faults::Operation::kWrite, 33, 36,
                  RESULT_WRITE_FAILED},
        // The rewrite of a stored entry: 3 data writes, then 32 header writes.
        FaultCase{"header rewrite", u"p.zip", faults::Operation::kWrite, 36, 67,
                  RESULT_WRITE_FAILED},
        // Seeks 1 to 3 are the source's (the position query, the executable test's look at the
        // first bytes, the return to the start); 4 goes back to the header, 5 forward again.
        FaultCase{"seek back and forward", u"p.bin", faults::Operation::kSeek, 4, 5,
                  RESULT_SEEK_FAILED}));

TEST_F(AddEntryTest, AReadFailureEndsTheEntryWithTheBytesReadSoFar) {
  const Bytes payload = test::RandomBytes(100'000, 6);
  test::WriteFileBytes("payload.zip", payload);
  // Read 1 is the executable test's look at the first bytes; reads 2 and 3 are data blocks.
  faults::Arm(faults::Operation::kRead, 4);
  ASSERT_EQ(AddEntry(writer, u"payload.zip", u"payload.zip"), RESULT_OK);
  faults::Disarm();
  const ArchiveView view = CloseAndParse();
  EXPECT_EQ(view.entries[0].uncompressedSize, 2u * 16384);
  EXPECT_EQ(test::EntryContents(view.entries[0]), Bytes(payload.begin(), payload.begin() + 32768));
}

}  // namespace
}  // namespace quorvex
