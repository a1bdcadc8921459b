// Entries copied raw from one archive into another: their local records move byte for byte and
// their central headers change only where the new place demands (the offset, in its Zip64 block
// past 4 GiB), whatever the entry carries; a renamed copy changes its names alone; an entry the
// reader would refuse is never copied.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reader/archive_reader.h"
#include "reader/raw_entry.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "writer/archive_writer.h"
#include "writer/raw_copy.h"

namespace quorvex {
namespace {

using test::Bytes;
using test::Le16;
using test::Le32;

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A Unicode Path block (0x7075) naming `name`, for the stored name `stored`.
Bytes UnicodePathBlock(const std::string& stored, const std::string& name) {
  Bytes block;
  test::Put16(block, 0x7075);
  test::Put16(block, static_cast<uint32_t>(5 + name.size()));
  block.push_back(1);
  test::Put32(block, test::Crc32Of(Text(stored)));
  block.insert(block.end(), name.begin(), name.end());
  return block;
}

struct CopyCase {
  const char* what;
  test::TestEntry entry;
  size_t prefix;  // bytes in front of the source archive, not counted by its offsets
};

test::TestEntry Made(std::string name, uint16_t method, std::string content) {
  test::TestEntry entry;
  entry.name = std::move(name);
  entry.method = method;
  entry.content = Text(content);
  return entry;
}

std::vector<CopyCase> CopyCases() {
  std::vector<CopyCase> cases;
  test::TestEntry deflated = Made("dir/deflated.txt", 8, std::string(5000, 'z') + "end");
  deflated.comment = "an entry comment";
  deflated.localExtra = test::ExtendedTimestampBlock(3, {1700000000, 1700000100});
  deflated.centralExtra = test::ExtendedTimestampBlock(3, {1700000000});
  cases.push_back({"deflated with extra fields and a comment", deflated, 0});
  test::TestEntry encrypted = Made("secret.bin", 0, "traditional encryption");
  encrypted.encrypt = true;
  cases.push_back({"encrypted", encrypted, 0});
  test::TestEntry streamed = Made("streamed.txt", 8, std::string(3000, 's'));
  streamed.zerosInLocalHeader = true;
  streamed.descriptor = true;
  cases.push_back({"data descriptor, zeros in the local header", streamed, 0});
  test::TestEntry wide = Made("wide.txt", 8, std::string(3000, 'w'));
  wide.zerosInLocalHeader = true;
  wide.descriptor = true;
  wide.descriptor64 = true;
  wide.zip64Local = test::kZip64Size | test::kZip64Compressed;
  wide.zip64Central = test::kZip64Size | test::kZip64Compressed;
  cases.push_back({"Zip64 sizes and an 8-byte descriptor", wide, 0});
  cases.push_back({"behind a self-extractor's program", Made("after-stub.txt", 0, "x"), 4096});
  return cases;
}

class RawCopy : public ::testing::TestWithParam<CopyCase> {
 protected:
  test::ScratchDir dir;
};

// The records of one entry in an archive file, found through its central header.
struct EntryRecords {
  Bytes local;    // local header, data and what follows up to the next record
  Bytes central;  // the whole central header
  uint32_t offset = 0;
};

std::vector<EntryRecords> RecordsOf(const Bytes& file, size_t bytesBefore) {
  size_t end = file.size() - 22;
  while (end > 0 && Le32(file, end) != 0x06054B50u)
    --end;
  const uint16_t count = Le16(file, end + 10);
  size_t at = bytesBefore + Le32(file, end + 16);
  std::vector<EntryRecords> records;
  std::vector<size_t> starts;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t length = 46 + Le16(file, at + 28) + Le16(file, at + 30) + Le16(file, at + 32);
    EntryRecords record;
    record.central.assign(file.begin() + at, file.begin() + at + length);
    record.offset = Le32(file, at + 42);
    records.push_back(record);
    starts.push_back(bytesBefore + record.offset);
    at += length;
  }
  starts.push_back(bytesBefore + Le32(file, end + 16));
  for (size_t i = 0; i < records.size(); ++i)
    records[i].local.assign(file.begin() + starts[i], file.begin() + starts[i + 1]);
  return records;
}

// Copies every entry of `source` raw into `target`, with `changes` for entry `changed`.
void CopyAll(const std::filesystem::path& source, const std::filesystem::path& target,
             const CopyChanges& changes = {}, size_t changed = SIZE_MAX) {
  std::unique_ptr<ArchiveReader> reader = CreateReader();
  ASSERT_EQ(OpenArchive(*reader, source, "."), RESULT_OK);
  ArchiveWriter writer;
  ASSERT_EQ(CreateOutput(writer, target), RESULT_OK);
  for (uint64_t i = 0; i < EntryCount(*reader); ++i) {
    zip::RawEntry raw;
    ASSERT_EQ(DescribeRawEntry(*reader, i, raw), RESULT_OK) << reader->failure.detail;
    ASSERT_EQ(
        CopyRawEntry(writer, *EntryFile(*reader), raw, i == changed ? changes : CopyChanges{}),
        RESULT_OK);
  }
  ASSERT_EQ(CloseWriter(writer), RESULT_OK);
  CloseReader(*reader);
}

TEST_P(RawCopy, LocalRecordsMoveByteForByteAndCentralHeadersChangeOnlyTheirOffset) {
  const CopyCase& c = GetParam();
  // The entry under test between two others, so its offset changes when the first is dropped.
  const std::vector<test::TestEntry> entries = {Made("first.txt", 0, "first"), c.entry,
                                                Made("last.txt", 8, std::string(100, 'l'))};
  const test::TestArchive source = test::BuildArchive(entries, c.prefix, "archive comment");
  test::WriteFileBytes("source.zip", source.bytes);
  CopyAll("source.zip", "copy.zip");

  const Bytes copied = test::ReadFileBytes("copy.zip");
  const std::vector<EntryRecords> before = RecordsOf(source.bytes, c.prefix);
  const std::vector<EntryRecords> after = RecordsOf(copied, 0);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(after[i].local, before[i].local);
    Bytes central = before[i].central;
    test::Patch32(central, test::field::kCentralLocalOffset, after[i].offset);
    EXPECT_EQ(after[i].central, central);
  }
  // And the copy reads back whole.
  std::unique_ptr<ArchiveReader> reader = CreateReader();
  ASSERT_EQ(OpenArchive(*reader, "copy.zip", "."), RESULT_OK);
  for (uint64_t i = 0; i < EntryCount(*reader); ++i) {
    bool stopped = false;
    EXPECT_EQ(ReadEntry(
                  *reader, i, [](std::span<const uint8_t>) { return true; }, stopped),
              RESULT_OK)
        << reader->failure.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, RawCopy, ::testing::ValuesIn(CopyCases()),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A descriptor the flags announce but the bytes do not hold: the copy writes one, so readers that
// look for it after the data find it.
TEST(RawCopyDescriptor, AMissingDescriptorIsWritten) {
  test::ScratchDir dir;
  test::TestEntry entry = Made("no-descriptor.txt", 8, std::string(2000, 'n'));
  entry.zerosInLocalHeader = true;  // bit 3, yet no descriptor follows
  const test::TestArchive source = test::BuildArchive({entry});
  test::WriteFileBytes("source.zip", source.bytes);
  CopyAll("source.zip", "copy.zip");
  const Bytes copied = test::ReadFileBytes("copy.zip");
  const std::vector<EntryRecords> records = RecordsOf(copied, 0);
  const Bytes& local = records[0].local;
  const size_t data = 30 + Le16(local, 26) + Le16(local, 28);
  const uint32_t compressed = Le32(records[0].central, test::field::kCentralCompressed);
  ASSERT_EQ(local.size(), data + compressed + 16);
  EXPECT_EQ(Le32(local, data + compressed), 0x08074B50u);
  EXPECT_EQ(Le32(local, data + compressed + 4), test::Crc32Of(entry.content));
  EXPECT_EQ(Le32(local, data + compressed + 8), compressed);
  EXPECT_EQ(Le32(local, data + compressed + 12), entry.content.size());
}

TEST(RawCopyRename, OnlyTheNamesChangeAndTheOldUnicodePathGoes) {
  test::ScratchDir dir;
  test::TestEntry entry = Made("old.txt", 8, std::string(4000, 'o'));
  entry.localExtra = UnicodePathBlock("old.txt", "old.txt");
  entry.centralExtra = UnicodePathBlock("old.txt", "old.txt");
  const Bytes timestamp = test::ExtendedTimestampBlock(1, {1700000000});
  entry.localExtra.insert(entry.localExtra.end(), timestamp.begin(), timestamp.end());
  const test::TestArchive source = test::BuildArchive({entry});
  test::WriteFileBytes("source.zip", source.bytes);
  CopyChanges changes;
  changes.name = "new/n\xC3\xA4me.txt";
  CopyAll("source.zip", "copy.zip", changes, 0);

  const std::vector<EntryRecords> before = RecordsOf(source.bytes, 0);
  const std::vector<EntryRecords> after = RecordsOf(test::ReadFileBytes("copy.zip"), 0);
  const Bytes& local = after[0].local;
  const uint16_t nameLength = Le16(local, 26);
  EXPECT_EQ(std::string(local.begin() + 30, local.begin() + 30 + nameLength), *changes.name);
  EXPECT_EQ(
      Bytes(local.begin() + 30 + nameLength, local.begin() + 30 + nameLength + Le16(local, 28)),
      timestamp)
      << "the Unicode Path block of the old name is dropped, the rest kept";
  EXPECT_EQ(Le16(local, 6) & 0x0800, 0x0800) << "a name beyond ASCII is marked UTF-8";
  const Bytes& oldLocal = before[0].local;
  const size_t oldData = 30 + Le16(oldLocal, 26) + Le16(oldLocal, 28);
  EXPECT_EQ(Bytes(local.begin() + 30 + nameLength + Le16(local, 28), local.end()),
            Bytes(oldLocal.begin() + oldData, oldLocal.end()))
      << "the data is the same bytes";
  const Bytes& central = after[0].central;
  EXPECT_EQ(std::string(central.begin() + 46, central.begin() + 46 + Le16(central, 28)),
            *changes.name);
  EXPECT_EQ(Le16(central, 30), 0) << "the central Unicode Path block is dropped";
}

// Placing a copied central header at an offset: the 32-bit field while it fits, else the Zip64
// block, which keeps the saturated sizes (and disk) in their order around the offset.
struct OffsetCase {
  const char* what;
  uint8_t zip64Central;  // what the source's block holds
  uint64_t offset;
  bool offsetInBlock;
};

class RawCopyOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(RawCopyOffset, TheOffsetGoesWhereItFits) {
  const OffsetCase& c = GetParam();
  test::TestEntry entry = Made("e.txt", 0, "data");
  entry.zip64Central = c.zip64Central;
  entry.centralExtra = test::ExtendedTimestampBlock(1, {1700000000});
  const test::TestArchive archive = test::BuildArchive({entry});
  zip::RawEntry raw;
  const size_t end = archive.end;
  raw.central.assign(archive.bytes.begin() + archive.central[0], archive.bytes.begin() + end);
  std::vector<uint8_t> central;
  std::string why;
  ASSERT_TRUE(ComposeCopiedCentral(raw, c.offset, {}, central, why)) << why;
  const Bytes out(central.begin(), central.end());
  const uint32_t field = Le32(out, test::field::kCentralLocalOffset);
  // Decode the block independently: the values the saturated fields announce, in order.
  const size_t extraAt = 46 + Le16(out, 28);
  const size_t extraLength = Le16(out, 30);
  std::vector<uint64_t> values;
  bool timestampKept = false;
  for (size_t at = extraAt; at + 4 <= extraAt + extraLength;) {
    const uint16_t tag = Le16(out, at), size = Le16(out, at + 2);
    if (tag == 0x0001) {
      for (size_t v = 0; v + 8 <= size; v += 8)
        values.push_back(Le32(out, at + 4 + v) | (uint64_t{Le32(out, at + 8 + v)} << 32));
    }
    timestampKept = timestampKept || tag == 0x5455;
    at += 4 + size;
  }
  EXPECT_TRUE(timestampKept);
  const size_t sizes = ((c.zip64Central & test::kZip64Size) ? 1 : 0) +
                       ((c.zip64Central & test::kZip64Compressed) ? 1 : 0);
  if (!c.offsetInBlock) {
    EXPECT_EQ(field, c.offset);
    EXPECT_EQ(values.size(), sizes + ((c.zip64Central & test::kZip64Offset) ? 1 : 0));
    return;
  }
  EXPECT_EQ(field, 0xFFFFFFFFu);
  ASSERT_GT(values.size(), sizes);
  EXPECT_EQ(values[sizes], c.offset);
  for (size_t v = 0; v < sizes; ++v)
    EXPECT_EQ(values[v], 4u) << "the saturated sizes keep their values ahead of the offset";
  if (!(c.zip64Central & test::kZip64Offset)) {
    EXPECT_GE(Le16(out, 6) & 0xFF, 45) << "an entry whose offset moved to Zip64 needs version 4.5";
  }
}

constexpr uint64_t kFiveGiB = uint64_t{5} << 30;

INSTANTIATE_TEST_SUITE_P(
    Offsets, RawCopyOffset,
    ::testing::Values(OffsetCase{"no block, fits", 0, 1000, false},
                      OffsetCase{"no block, past 4 GiB", 0, kFiveGiB, true},
                      OffsetCase{"sizes in the block, past 4 GiB",
                                 test::kZip64Size | test::kZip64Compressed, kFiveGiB, true},
                      OffsetCase{"offset in the block stays there", test::kZip64Offset, 1000, true},
                      OffsetCase{"sizes and offset in the block",
                                 test::kZip64Size | test::kZip64Offset, kFiveGiB, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Entries the reader would refuse to extract are refused for a copy too.
TEST(RawCopyRefusal, EntriesTheReaderRefusesAreNotCopied) {
  test::ScratchDir dir;
  test::TestArchive shared =
      test::BuildArchive({Made("a.txt", 0, "aaaa"), Made("b.txt", 0, "bbbb")});
  // The second central header points at the first local header: overlapping entries.
  test::Patch32(shared.bytes, shared.central[1] + test::field::kCentralLocalOffset, 0);
  test::TestArchive unknown = test::BuildArchive({Made("c.txt", 0, "cccc")});
  test::Patch16(unknown.bytes, unknown.central[0] + test::field::kCentralMethod, 98);
  test::Patch16(unknown.bytes, unknown.local[0] + test::field::kLocalMethod, 98);
  for (const auto& [bytes, index] : {std::pair{shared.bytes, 1}, std::pair{unknown.bytes, 0}}) {
    test::WriteFileBytes("refused.zip", bytes);
    std::unique_ptr<ArchiveReader> reader = CreateReader();
    ASSERT_EQ(OpenArchive(*reader, "refused.zip", "."), RESULT_OK);
    zip::RawEntry raw;
    EXPECT_EQ(DescribeRawEntry(*reader, index, raw), RESULT_BAD_LOCAL_HEADER);
    EXPECT_FALSE(reader->failure.detail.empty());
    CloseReader(*reader);
  }
}

}  // namespace
}  // namespace quorvex
