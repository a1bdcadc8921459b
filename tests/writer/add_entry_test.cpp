// Adding entries: the headers as finally written and as first written, names, attributes,
// times, limits, and every way a write or a positioning step can fail on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "harness/entry_info.h"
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
  for (const char* stored : {"backup.ZIP", "notes.tar.gz", "x.z", "data.TGZ", ".gz", "a.Zoo",
                             "b.arc", "c.LZH", "d.arj"}) {
    EXPECT_TRUE(IsStoredExtension(stored)) << stored;
  }
  for (const char* deflated :
       {"zipfile", "a.zip2", "a.zip/b", "znsimple.jpg", "gz", "a.zi", "a.tgz.txt"}) {
    EXPECT_FALSE(IsStoredExtension(deflated)) << deflated;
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
  test::WriteFileText("a.txt", "hello hello hello hello");
  test::WriteFileText("a.zip", "stored bytes");
  for (const char16_t* name : {u"a.txt", u"a.zip"}) {
    const uint64_t offset = WritePosition(writer);
    faults::Arm(faults::Operation::kSeek, 3);
    ASSERT_EQ(AddEntry(writer, name, name), RESULT_SEEK_FAILED);
    faults::Disarm();
    const Bytes file = test::ReadFileBytes(writer.output.TemporaryPath());
    const test::LocalView local = test::ParseLocal(file, offset, 0);
    const bool stored = name == std::u16string_view(u"a.zip");
    EXPECT_EQ(local.flags, 0x0008);
    EXPECT_EQ(local.crc, 0u);
    EXPECT_EQ(local.uncompressedSize, stored ? 12u : 23u);
    EXPECT_EQ(local.compressedSize, stored ? 12u : 0u);
    EXPECT_EQ(WritePosition(writer), file.size()) << "the failed entry is counted to the real end";
  }
  EXPECT_EQ(CloseWriter(writer), RESULT_WRITE_FAILED) << "a failed positioning step";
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

// Other tools read a name as UTF-8 only when bit 11 says so: a name with any byte outside ASCII
// sets it in both headers; an ASCII name keeps the described flags exactly.
TEST_F(AddEntryTest, NamesAreStoredWithSlashesAsUtf8FlaggedWhenNotAscii) {
  test::WriteFileText("src.txt", "x");
  ASSERT_EQ(AddEntry(writer, u"dir\\sub\\file.txt", u"src.txt"), RESULT_OK);
  ASSERT_EQ(AddEntry(writer, u"\uD55C\uAE00/caf\u00E9.txt", u"src.txt"), RESULT_OK);
  ASSERT_EQ(AddEntry(writer, u"caf\u00E9.zip", u"src.txt"), RESULT_OK);
  const ArchiveView view = CloseAndParse();
  EXPECT_EQ(view.entries[0].name, "dir/sub/file.txt");
  EXPECT_EQ(view.entries[0].flags, 0x0002);
  EXPECT_EQ(view.entries[1].name, "\xED\x95\x9C\xEA\xB8\x80/caf\xC3\xA9.txt");
  EXPECT_EQ(view.entries[1].flags, 0x0802);
  EXPECT_EQ(view.entries[1].local.flags, 0x0802);
  EXPECT_EQ(view.entries[2].flags, 0x0800) << "stored";
  EXPECT_EQ(view.entries[2].local.flags, 0x0800);
}

TEST_F(AddEntryTest, NamesThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  test::WriteFileText("src.txt", "x");
  const std::u16string fits = std::u16string(86, u'\uD55C') + u"a";  // 86 * 3 + 1 = 259 bytes
  ASSERT_EQ(AddEntry(writer, fits.c_str(), u"src.txt"), RESULT_OK);
  const uint64_t position = WritePosition(writer);
  const std::u16string tooLongUtf8 = std::u16string(86, u'\uD55C') + u"ab";  // 260 bytes
  EXPECT_EQ(AddEntry(writer, tooLongUtf8.c_str(), u"src.txt"), RESULT_BAD_ARGUMENTS);
  const std::u16string tooManyUnits(260, u'a');
  EXPECT_EQ(AddEntry(writer, tooManyUnits.c_str(), u"src.txt"), RESULT_BAD_ARGUMENTS);
  EXPECT_EQ(WritePosition(writer), position);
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

// A FIFO with no writer used to block the command forever, a pipe's bytes were taken with made-up
// attributes, and /dev/zero filled the disk: a source must be a regular file.
TEST_F(AddEntryTest, SourcesThatAreNotRegularFilesAreRefusedAtOnce) {
  const test::NonRegularPaths sources;
  const test::Watchdog watchdog(10);
  for (const std::u16string& source : sources.Paths()) {
    EXPECT_EQ(AddEntry(writer, u"entry.txt", source.c_str()), RESULT_NO_FILE)
        << platform::Utf8FromUtf16(source);
  }
  EXPECT_EQ(WritePosition(writer), 0u);
  EXPECT_EQ(CloseAndParse().entries.size(), 0u);
}

// A source that is the archive being written read itself until the disk was full. Whether it
// names the file being written or the earlier archive that file will replace, through a link or a
// second hard link, it is refused before anything is written.
TEST_F(AddEntryTest, TheArchiveItselfIsNotASource) {
  ArchiveWriter second;
  test::WriteFileText("earlier.zip", "the archive this run replaces");
  ASSERT_EQ(CreateOutput(second, u"earlier.zip"), RESULT_OK);
  std::vector<const char16_t*> sources = {u"hard-link-to-earlier", u"earlier.zip"};
  if (test::kCanMakeLinks) {  // symbolic links take a privilege on Windows
    fs::create_symlink(second.output.TemporaryPath(), "link-to-new");
    fs::create_symlink("earlier.zip", "link-to-earlier");
    sources.insert(sources.end(), {u"link-to-new", u"link-to-earlier"});
  }
  fs::create_hard_link("earlier.zip", "hard-link-to-earlier");
  test::WriteFileText("other.txt", "an ordinary source");
  for (const char16_t* source : sources) {
    EXPECT_EQ(AddEntry(second, u"entry.txt", source), RESULT_NO_FILE)
        << platform::Utf8FromUtf16(source);
  }
  EXPECT_EQ(WritePosition(second), 0u);
  EXPECT_EQ(AddEntry(second, u"entry.txt", u"other.txt"), RESULT_OK);
  EXPECT_EQ(CloseWriter(second), RESULT_OK);
}

TEST_F(AddEntryTest, MissingSourcesWriteNothing) {
  EXPECT_EQ(AddEntry(writer, u"a.txt", u"missing.txt"), RESULT_NO_FILE);
  fs::create_directory("folder");
  EXPECT_EQ(AddEntry(writer, u"folder", u"folder"), RESULT_NO_FILE);
  EXPECT_EQ(WritePosition(writer), 0u);
  EXPECT_EQ(CloseAndParse().entries.size(), 0u);
  EXPECT_EQ(AddEntry(writer, u"a.txt", u"missing.txt"), RESULT_ALREADY_CLOSED);
}

// Whether a source might not fit the 32-bit size fields, judged before its data is read. The
// marker value itself is never a size; deflated data may come out a little larger than its input.
TEST(Zip64Sizes, AreReservedForSourcesThatMightNotFit) {
  struct Case {
    uint16_t method;
    int64_t size;
    bool zip64;
  };
  const Case cases[] = {
      {zip::kMethodStored, 0xFFFFFFFE, false},
      {zip::kMethodStored, 0xFFFFFFFF, true},
      {zip::kMethodStored, int64_t{5} << 30, true},
      {zip::kMethodDeflated, 4'000'000'000, false},
      {zip::kMethodDeflated, 0xFFFFFFFE, true},
      {zip::kMethodDeflated, -1, true},
      {zip::kMethodStored, -1, true},
      {zip::kMethodDeflated, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsZip64Sizes(c.method, c.size), c.zip64) << c.method << " " << c.size;
  }
}

// A source of 5 GiB carries its sizes in a Zip64 block of the local header from the first write
// (the rewrite in place cannot make the header longer). The source is sparse, and a write failure
// at the first data block stops the entry, so the first header stays for the test to read.
TEST_F(AddEntryTest, TheProvisionalHeaderOfAHugeSourceReservesTheZip64Block) {
  {
    auto file = platform::File::CreateForWriting(u"huge.zip");
    ASSERT_TRUE(file);
  }
  fs::resize_file("huge.zip", uintmax_t{5} << 30);
  faults::Arm(faults::Operation::kWrite, 30 + 8 + 37 + 1);  // fixed part, name, extra, then data
  ASSERT_EQ(AddEntry(writer, u"huge.zip", u"huge.zip"), RESULT_WRITE_FAILED);
  faults::Disarm();
  const Bytes file = test::ReadFileBytes(writer.output.TemporaryPath());
  EXPECT_EQ(test::Le16(file, 4), 45) << "version needed for Zip64";
  EXPECT_EQ(test::Le32(file, 18), 0xFFFFFFFFu);
  EXPECT_EQ(test::Le32(file, 22), 0xFFFFFFFFu);
  EXPECT_EQ(test::Le16(file, 28), 20 + 17);
  const size_t extra = 30 + 8;
  EXPECT_EQ(test::Le16(file, extra), 0x0001);
  EXPECT_EQ(test::Le16(file, extra + 2), 16);
  const uint64_t size = uint64_t{5} << 30;
  for (size_t at : {extra + 4, extra + 12}) {  // uncompressed, then compressed (stored: the same)
    EXPECT_EQ(test::Le32(file, at) + (uint64_t{test::Le32(file, at + 4)} << 32), size);
  }
  EXPECT_EQ(test::Le16(file, extra + 20), 0x5455) << "the timestamp follows";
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

// After a failure, a later entry and the central directory still make an archive whose every
// offset is true (the failed entry's bytes sit unreferenced in the file), but the close never puts
// an archive in place after the file system failed.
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
      const fs::path temporary = local.output.TemporaryPath();
      EXPECT_EQ(WritePosition(local), fs::file_size(temporary)) << "counted to the real end";
      ASSERT_EQ(AddEntry(local, u"later.txt", u"later.txt"), RESULT_OK);
      ASSERT_EQ(WriteCentralDirectory(local), RESULT_OK);
      ASSERT_TRUE(local.output.SeekToRealEnd());  // flushed, so the file can be read
      const ArchiveView view = test::ParseArchive(test::ReadFileBytes(temporary));
      ASSERT_EQ(view.entries.size(), 1u);
      EXPECT_EQ(test::EntryContents(view.entries[0]), text);
      // The file system failed once: the archive never takes the target's place.
      EXPECT_EQ(CloseWriter(local), RESULT_WRITE_FAILED);
      EXPECT_FALSE(fs::exists("faulty.zip"));
      EXPECT_FALSE(fs::exists(temporary));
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

// A read failure of the source used to end the entry there and record the part as if it were the
// whole file. It now fails that entry alone: its bytes are cut off again, and the archive is
// completed with the entries that worked.
TEST_F(AddEntryTest, AReadFailureFailsOnlyItsOwnEntry) {
  const Bytes payload = test::RandomBytes(100'000, 6);
  test::WriteFileBytes("payload.zip", payload);
  test::WriteFileBytes("payload.bin", payload);
  test::WriteFileText("later.txt", "later");
  ASSERT_EQ(AddEntry(writer, u"first.txt", u"later.txt"), RESULT_OK);
  const uint64_t before = WritePosition(writer);
  // Read 1 is the executable test's look at the first bytes; reads 2 and 3 are data blocks.
  for (const char16_t* name : {u"payload.zip", u"payload.bin"}) {
    faults::Arm(faults::Operation::kRead, 4);
    EXPECT_EQ(AddEntry(writer, name, name), RESULT_NO_FILE) << platform::Utf8FromUtf16(name);
    faults::Disarm();
    EXPECT_EQ(WritePosition(writer), before);
  }
  ASSERT_EQ(AddEntry(writer, u"later.txt", u"later.txt"), RESULT_OK);
  const ArchiveView view = CloseAndParse();
  ASSERT_EQ(view.entries.size(), 2u);
  EXPECT_EQ(view.entries[1].name, "later.txt");
  EXPECT_EQ(view.entries[1].localHeaderOffset, before);
  EXPECT_EQ(fs::file_size("simple1.zip"), view.directoryOffset + view.directorySize + 22)
      << "nothing of the failed entries is left";
}

}  // namespace
}  // namespace quorvex
