// What an entry records of its source when asked (the archive commands' headers): the host, the
// whole mode word, the extended timestamp's times and the owner block; and the rule that an
// entry deflate does not shrink is stored.
#include <gtest/gtest.h>

// Unix mode words and owners are POSIX's: on Win32 the writer records DOS attributes only.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.h"
#include "tests/writer/archive_view.h"
#include "writer/archive_writer.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::ArchiveView;
using test::Bytes;
using test::CentralView;
using test::Le16;
using test::Le32;

class SourceRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateOutput(writer, "records.zip"), RESULT_OK); }

  // The archive, which must hold `count` entries.
  ArchiveView CloseAndParse(size_t count) {
    EXPECT_EQ(CloseWriter(writer), RESULT_OK);
    ArchiveView view = test::ParseArchive(test::ReadFileBytes("records.zip"));
    EXPECT_EQ(view.entries.size(), count);
    view.entries.resize(count);
    return view;
  }

  test::ScratchDir dir;
  ArchiveWriter writer;
};

// The block with `tag` in an extra field, tag and size included; empty when there is none.
Bytes FindBlock(const Bytes& extra, uint16_t tag) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t size = Le16(extra, at + 2);
    if (Le16(extra, at) == tag) return Bytes(extra.begin() + at, extra.begin() + at + 4 + size);
    at += 4 + size;
  }
  return {};
}

int64_t Seconds(const fs::path& path, bool access) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return access ? info.st_atime : info.st_mtime;
}

TEST_F(SourceRecordsTest, HeadersCarryTheWholeModeWordTimesAndOwner) {
  struct Case {
    const char* name;
    uint32_t mode;  // the file type comes from the kind of source
    bool directory;
    EntryOptions::SourceRecords records;
    uint32_t owner = 0;  // as root, the file is given this user and group first (0: left as is)
  };
  const Case cases[] = {
      {"run.sh", 0755, false, {true, true, false}},
      {"key", 0600, false, {true, true, true}},
      {"wide-ids", 0644, false, {true, true, false}, 100000},  // past 16 bits: 4-byte ids

      {"setuid", 04755, false, {true, false, false}},
      {"sticky", 01777, true, {true, true, false}},
      {"folder", 0755, true, {true, true, true}},
      {"dos.txt", 0644, false, {false, false, false}},  // records, but neither mode nor owner
  };
  for (const Case& c : cases) {
    if (c.directory) {
      fs::create_directory(c.name);
    } else {
      test::WriteFileText(c.name, std::string("data of ") + c.name);
    }
    ASSERT_EQ(::chmod(c.name, c.mode), 0) << c.name;
    if (c.owner != 0 && ::geteuid() == 0) {
      ASSERT_EQ(::chown(c.name, c.owner, c.owner + 1), 0);
    }
    EntryOptions options;
    options.records = c.records;
    const ResultCode added =
        c.directory
            ? AddDirectoryEntry(writer, c.name, platform::GetPathInformation(c.name), options)
            : AddEntry(writer, c.name, c.name, options);
    ASSERT_EQ(added, RESULT_OK) << c.name;
  }
  const ArchiveView view = CloseAndParse(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const CentralView& entry = view.entries[i];
    SCOPED_TRACE(c.name);
    const uint32_t type = c.directory ? S_IFDIR : S_IFREG;
    const uint8_t dos = c.directory ? 0x10 : 0x20;
    if (c.records.mode) {
      EXPECT_EQ(entry.versionMadeBy, 0x0317);
      EXPECT_EQ(entry.externalAttributes, ((type | c.mode) << 16) | dos);
    } else {
      EXPECT_EQ(entry.versionMadeBy, 0x0B17);
      EXPECT_EQ(entry.externalAttributes >> 16, type | 0600u);
    }

    // The extended timestamp: the modification time, and the access time where asked; the
    // central block has the same flags and the modification time alone.
    const Bytes local = FindBlock(entry.local.extra, 0x5455);
    const Bytes central = FindBlock(entry.extra, 0x5455);
    const uint8_t flags = c.records.accessTime ? 0x03 : 0x01;
    ASSERT_EQ(local.size(), c.records.accessTime ? 13u : 9u);
    ASSERT_EQ(central.size(), 9u);
    EXPECT_EQ(local[4], flags);
    EXPECT_EQ(central[4], flags);
    EXPECT_EQ(Le32(local, 5), static_cast<uint32_t>(Seconds(c.name, false)));
    EXPECT_EQ(Le32(central, 5), Le32(local, 5));
    if (c.records.accessTime) {
      EXPECT_EQ(Le32(local, 9), static_cast<uint32_t>(Seconds(c.name, true)));
    }

    // The owner block, alike in both headers: version 1, then uid and gid, 2 bytes each when
    // both fit, else 4.
    const Bytes owner = FindBlock(entry.local.extra, 0x7875);
    EXPECT_EQ(FindBlock(entry.extra, 0x7875), owner);
    if (!c.records.owner) {
      EXPECT_TRUE(owner.empty());
      continue;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(c.name, &info), 0);
    const size_t width = info.st_uid <= 0xFFFF && info.st_gid <= 0xFFFF ? 2 : 4;
    const auto id = [&](size_t at) { return width == 2 ? Le16(owner, at) : Le32(owner, at); };
    ASSERT_EQ(owner.size(), 4 + 1 + 2 * (1 + width));
    EXPECT_EQ(Le16(owner, 2), 1 + 2 * (1 + width));
    EXPECT_EQ(owner[4], 1);
    EXPECT_EQ(owner[5], width);
    EXPECT_EQ(id(6), info.st_uid);
    EXPECT_EQ(owner[6 + width], width);
    EXPECT_EQ(id(7 + width), info.st_gid);
  }
}

TEST_F(SourceRecordsTest, SourcesWithoutModesOfTheirOwnGetTheUsualOnes) {
  EntryOptions options;
  options.records = EntryOptions::SourceRecords{true, true, false};
  const std::string text = "bytes";
  ASSERT_EQ(AddMemoryEntry(writer, "memory.txt",
                           std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                           options),
            RESULT_OK);
  ASSERT_EQ(AddDirectoryEntry(writer, "named", std::nullopt, options), RESULT_OK);
  const ArchiveView view = CloseAndParse(2);
  EXPECT_EQ(view.entries[0].externalAttributes >> 16, 0100644u);
  EXPECT_EQ(view.entries[1].externalAttributes >> 16, 040755u);
  for (const CentralView& entry : view.entries) {
    EXPECT_EQ(entry.versionMadeBy >> 8, 3) << entry.name;
    EXPECT_TRUE(FindBlock(entry.local.extra, 0x7875).empty()) << "no owner is known";
  }
}

// Random data does not shrink: it is stored, read once when it fits the whole-source buffer and
// again from its start when it does not; what shrinks stays deflated. Without the rule the
// described entries keep deflate's output whatever its size.
TEST_F(SourceRecordsTest, EntriesThatDeflateDoesNotShrinkAreStored) {
  struct Case {
    const char* name;
    Bytes data;
    bool storeWhenLarger;
    uint16_t method;
  };
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"random.bin", test::RandomBytes(50'000, 1), true, 0},
      {"large.bin", test::RandomBytes(kWholeSourceBytes + 70'000, 2), true, 0},
      {"exact.bin", test::RandomBytes(kWholeSourceBytes, 3), true, 0},
      {"empty", {}, true, 0},
      {"text.txt", Bytes(text.begin(), text.end()), true, 8},
      {"described.bin", test::RandomBytes(50'000, 4), false, 8},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(c.name, c.data);
    EntryOptions options;
    options.storeWhenLarger = c.storeWhenLarger;
    ASSERT_EQ(AddEntry(writer, c.name, c.name, options), RESULT_OK) << c.name;
  }
  const ArchiveView view = CloseAndParse(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const CentralView& entry = view.entries[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.local.method, c.method);
    EXPECT_EQ(entry.flags, entry.local.flags);
    EXPECT_EQ(entry.crc, entry.local.crc);
    EXPECT_EQ(entry.compressedSize, entry.local.compressedSize);
    EXPECT_EQ(entry.uncompressedSize, c.data.size());
    if (c.storeWhenLarger) {
      EXPECT_LE(entry.compressedSize, entry.uncompressedSize);
    }
    if (c.method == 0) {
      EXPECT_EQ(entry.flags, 0);
    }
    EXPECT_EQ(test::EntryContents(entry), c.data);
  }
  // A stored entry follows the previous one without a gap: the deflated try left nothing behind.
  for (size_t i = 1; i < view.entries.size(); ++i) {
    const CentralView& before = view.entries[i - 1];
    EXPECT_EQ(view.entries[i].localHeaderOffset,
              before.localHeaderOffset + 30 + before.name.size() + before.local.extra.size() +
                  before.compressedSize);
  }
}

}  // namespace
}  // namespace quorvex
#endif
