// Large entries in chunks: what the Writer makes is the same whatever the jobs, one ordinary
// stream to other readers (zlib, Python, Info-ZIP), and the Reader inflates its chunks on several
// jobs. A chunk table that disagrees with the data leaves the entry to the one stream: a table
// that lies about sizes costs nothing but speed, and damaged data still fails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorvex/editor.h"
#include "quorvex/reader.h"
#include "quorvex/writer.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;

// 5 MiB and a bit: text that deflates well, with a random MiB in the middle that it does not.
Bytes LargeContent() {
  Bytes content;
  uint32_t state = 7;
  while (content.size() < (size_t{5} << 20) + 777) {
    state = state * 1103515245 + 12345;
    const std::string word = "word" + std::to_string((state >> 16) % 5000) + " ";
    content.insert(content.end(), word.begin(), word.end());
  }
  content.resize((size_t{5} << 20) + 777);
  const Bytes noise = test::RandomBytes(size_t{1} << 20, 3);
  std::copy(noise.begin(), noise.end(), content.begin() + (size_t{2} << 20));
  return content;
}

const Bytes& Content() {
  static const Bytes content = LargeContent();
  return content;
}

Bytes MakeArchive(const fs::path& path, unsigned jobs, bool singleStream = false,
                  int level = Options{}.level) {
  Options options;
  options.jobs = jobs;
  options.level = level;
  options.singleStream = singleStream;
  // A file, whose time stays put: the archives of one test are then comparable byte for byte.
  const fs::path source = path.parent_path() / "big.bin";
  if (!fs::exists(source)) test::WriteFileBytes(source, Content());
  Writer writer;
  EXPECT_TRUE(writer.Create(path, options));
  EXPECT_TRUE(writer.AddFile("big.bin", source));
  EXPECT_TRUE(writer.Close());
  return test::ReadFileBytes(path);
}

// Where the chunk table block begins in the archive's central directory; npos when none.
size_t FindTable(const Bytes& archive) {
  const Bytes tag = {0x43, 0x4B};
  size_t found = std::string::npos;
  for (auto at = archive.begin();
       (at = std::search(at, archive.end(), tag.begin(), tag.end())) != archive.end(); ++at) {
    const auto offset = static_cast<size_t>(at - archive.begin());
    if (offset + 6 <= archive.size() && archive[offset + 4] == 1 && archive[offset + 5] == 20) {
      found = offset;
    }
  }
  return found;
}

// The first entry's data inflated by zlib as one raw stream, which must use all of it; empty when
// it does not inflate.
Bytes InflateFirstEntry(const Bytes& archive) {
  const size_t data = 30 + test::Le16(archive, 26) + test::Le16(archive, 28);
  const uint32_t compressed = test::Le32(archive, 18);
  Bytes inflated(Content().size() + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(archive.data() + data);
  z.avail_in = compressed;
  z.next_out = inflated.data();
  z.avail_out = static_cast<uInt>(inflated.size());
  const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0;
  inflated.resize(z.total_out);
  inflateEnd(&z);
  return whole ? inflated : Bytes{};
}

Status ExtractWith(const fs::path& archive, const fs::path& folder, unsigned jobs) {
  Options options;
  options.jobs = jobs;
  Reader reader;
  if (Status opened = reader.Open(archive, options); !opened) return opened;
  return reader.ExtractAll(folder);
}

Status ToMemoryWith(const fs::path& archive, std::vector<std::byte>& bytes, unsigned jobs) {
  Options options;
  options.jobs = jobs;
  Reader reader;
  if (Status opened = reader.Open(archive, options); !opened) return opened;
  return reader.ExtractToMemory(0, bytes);
}

bool SameContent(const std::vector<std::byte>& bytes) {
  return std::equal(bytes.begin(), bytes.end(), Content().begin(), Content().end(),
                    [](std::byte a, uint8_t b) { return a == std::byte{b}; });
}

TEST(ChunkedEntry, SameBytesForAnyJobsAndOneStreamForOtherReaders) {
  ScratchDir scratch;
  const Bytes one = MakeArchive(scratch / "one.zip", 1);
  EXPECT_EQ(MakeArchive(scratch / "four.zip", 4), one);
  const size_t table = FindTable(one);
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(test::Le32(one, table + 6), 6u);  // 5 MiB and 777 bytes: six chunks of 1 MiB

  // The entry's data is one raw deflate stream.
  EXPECT_TRUE(InflateFirstEntry(one) == Content());

  // One stream costs little less: the chunks lose under half a percent.
  const Bytes single = MakeArchive(scratch / "single.zip", 4, true);
  EXPECT_EQ(FindTable(single), std::string::npos);
  EXPECT_LT(one.size(), single.size() + single.size() / 200);

  if (test::HaveProgram("python3")) {
    test::WriteFileBytes(scratch / "content", Content());
    EXPECT_EQ(test::RunShell("python3 -c 'import zipfile; z = zipfile.ZipFile(\"one.zip\"); "
                             "assert z.read(\"big.bin\") == open(\"content\", \"rb\").read()'",
                             scratch.path())
                  .exitStatus,
              0);
  }
  if (test::HaveProgram("unzip")) {
    EXPECT_EQ(test::RunShell("unzip -tq one.zip", scratch.path()).exitStatus, 0);
  }
}

// A stream's last chunk is the one no byte follows. A source of whole chunks ends with a final
// chunk and nothing after it; one that grows while it is read goes on in the next chunk; one that
// shrinks while it is read, after a chunk that was not its last, ends with an empty final block.
// Every archive reads back as the bytes the source held when its reading ended.
struct ChangingSource {
  const char* what;
  size_t size;       // what the source holds when the entry begins
  size_t changeAt;   // once this much of it has been read (0: never)...
  size_t changedTo;  // ...it is cut to, or grown to, this size
  bool endsInAnEmptyBlock;
};

class ChunkedEntryEnds : public ::testing::TestWithParam<ChangingSource> {};

TEST_P(ChunkedEntryEnds, TheLastChunkIsTheOneNoByteFollows) {
  const ChangingSource& c = GetParam();
  ScratchDir scratch;
  const fs::path source = scratch / "source.bin";
  const Bytes content(Content().begin(), Content().begin() + std::max(c.size, c.changedTo));
  for (const unsigned jobs : {1u, 4u}) {
    test::WriteFileBytes(source, Bytes(content.begin(), content.begin() + c.size));
    Options options;
    options.jobs = jobs;
    bool changed = c.changeAt == 0;
    options.progress = [&](const Progress& progress) {
      if (!changed && progress.entryBytesDone >= c.changeAt) {
        changed = true;
        test::WriteFileBytes(source, Bytes(content.begin(), content.begin() + c.changedTo));
      }
      return true;
    };
    const fs::path archive = scratch / ("jobs" + std::to_string(jobs) + ".zip");
    Writer writer;
    ASSERT_TRUE(writer.Create(archive, options));
    ASSERT_TRUE(writer.AddFile("source.bin", source));
    ASSERT_TRUE(writer.Close());
    const Bytes made = test::ReadFileBytes(archive);
    const size_t data = 30 + test::Le16(made, 26) + test::Le16(made, 28);
    const Bytes trailer = {0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00};
    const size_t end = data + test::Le32(made, 18);
    EXPECT_EQ(std::equal(trailer.begin(), trailer.end(), made.begin() + end - trailer.size()),
              c.endsInAnEmptyBlock)
        << c.what;
    Reader reader;
    ASSERT_TRUE(reader.Open(archive, options));
    std::vector<std::byte> read;
    ASSERT_TRUE(reader.ExtractToMemory(0, read)) << c.what;
    const size_t expected = c.changeAt == 0 ? c.size : c.changedTo;
    EXPECT_TRUE(read.size() == expected && std::memcmp(read.data(), content.data(), expected) == 0)
        << c.what << " with " << jobs << " jobs: " << read.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ChunkedEntryEnds,
    ::testing::Values(ChangingSource{"two whole chunks", size_t{2} << 20, 0, 0, false},
                      ChangingSource{"a byte past two chunks", (size_t{2} << 20) + 1, 0, 0, false},
                      ChangingSource{"grown by half a chunk after two", size_t{2} << 20,
                                     size_t{2} << 20, (size_t{5} << 19), false},
                      ChangingSource{"cut to two chunks after one of three", size_t{3} << 20,
                                     size_t{1} << 20, size_t{2} << 20, true}));

TEST(ChunkedEntry, ReaderInflatesChunksOnAnyJobs) {
  ScratchDir scratch;
  MakeArchive(scratch / "a.zip", 3);
  for (const unsigned jobs : {1u, 2u, 8u}) {
    const fs::path folder = scratch / ("out" + std::to_string(jobs));
    ASSERT_TRUE(ExtractWith(scratch / "a.zip", folder, jobs));
    EXPECT_TRUE(test::ReadFileBytes(folder / "big.bin") == Content()) << jobs << " jobs";
    std::vector<std::byte> bytes;
    ASSERT_TRUE(ToMemoryWith(scratch / "a.zip", bytes, jobs));
    EXPECT_TRUE(SameContent(bytes)) << jobs << " jobs, in memory";
  }
  // Over an existing file, which is replaced only when the entry is whole.
  test::WriteFileBytes(scratch / "out8/big.bin", Bytes(10, 'x'));
  ASSERT_TRUE(ExtractWith(scratch / "a.zip", scratch / "out8", 8));
  EXPECT_TRUE(test::ReadFileBytes(scratch / "out8/big.bin") == Content());
}

// The chunk table block as it stands: its tag, length and body.
Bytes TableBlock(const Bytes& archive, size_t table) {
  return Bytes(
      archive.begin() + static_cast<std::ptrdiff_t>(table),
      archive.begin() + static_cast<std::ptrdiff_t>(table + 4 + test::Le16(archive, table + 2)));
}

// An encrypted large entry is still encrypted: its chunks go through the cipher, and it carries
// no chunk table (its chunks lie in encrypted bytes), so it reads back as one stream.
TEST(ChunkedEntry, EncryptedEntriesAreEncryptedWithoutATable) {
  ScratchDir scratch;
  test::WriteFileBytes(scratch / "big.bin", Content());
  for (const Encryption encryption : {Encryption::kAes256, Encryption::kZipCrypto}) {
    const fs::path path = scratch / "e.zip";
    Options options;
    options.jobs = 4;
    options.encryption = encryption;
    options.password = Password("secret");
    Writer writer;
    ASSERT_TRUE(writer.Create(path, options));
    ASSERT_TRUE(writer.AddFile("big.bin", scratch / "big.bin"));
    ASSERT_TRUE(writer.Close());
    const Bytes archive = test::ReadFileBytes(path);
    EXPECT_EQ(FindTable(archive), std::string::npos);
    EXPECT_NE(test::Le16(archive, 6) & 1, 0);  // the local header's encrypted flag

    Options reading;
    reading.jobs = 4;
    reading.password = Password("secret");
    Reader reader;
    ASSERT_TRUE(reader.Open(path, reading));
    Entry entry;
    ASSERT_TRUE(reader.GetEntry(0, entry));
    EXPECT_TRUE(entry.encrypted);
    EXPECT_EQ(entry.encryption, encryption);
    EXPECT_EQ(entry.method, 8);
    EXPECT_LT(entry.compressedSize, Content().size() / 2);
    const fs::path folder = scratch / (encryption == Encryption::kZipCrypto ? "zc" : "aes");
    ASSERT_TRUE(reader.ExtractAll(folder));
    EXPECT_TRUE(test::ReadFileBytes(folder / "big.bin") == Content());

    Reader wrong;
    reading.password = Password("other");
    ASSERT_TRUE(wrong.Open(path, reading));
    EXPECT_FALSE(wrong.ExtractAll(scratch / "wrong"));
    fs::remove(path);
  }
}

// An entry comment follows the chunk table in the central header; both read back.
TEST(ChunkedEntry, EntryCommentBesideTheTable) {
  ScratchDir scratch;
  test::WriteFileBytes(scratch / "big.bin", Content());
  Options options;
  options.jobs = 4;
  Writer writer;
  ASSERT_TRUE(writer.Create(scratch / "c.zip", options));
  Source source;
  source.name = "big.bin";
  source.path = scratch / "big.bin";
  ASSERT_TRUE(writer.Add(source, "the large one"));
  ASSERT_TRUE(writer.Close());
  const Bytes archive = test::ReadFileBytes(scratch / "c.zip");
  const size_t table = FindTable(archive);
  ASSERT_NE(table, std::string::npos);
  const Bytes block = TableBlock(archive, table);
  const std::string comment = "the large one";
  EXPECT_TRUE(std::equal(comment.begin(), comment.end(),
                         archive.begin() + static_cast<std::ptrdiff_t>(table + block.size())));

  Options reading;
  reading.jobs = 4;
  Reader reader;
  ASSERT_TRUE(reader.Open(scratch / "c.zip", reading));
  Entry entry;
  ASSERT_TRUE(reader.GetEntry(0, entry));
  EXPECT_EQ(entry.comment, comment);
  ASSERT_TRUE(reader.ExtractAll(scratch / "out"));
  EXPECT_TRUE(test::ReadFileBytes(scratch / "out/big.bin") == Content());
  if (test::HaveProgram("unzip")) {
    EXPECT_EQ(test::RunShell("unzip -tq c.zip", scratch.path()).exitStatus, 0);
  }
}

// An edit copies the entry raw: its chunk table stays as it was, and still serves the reader.
TEST(ChunkedEntry, RawCopyKeepsTheTable) {
  ScratchDir scratch;
  const Bytes before = MakeArchive(scratch / "a.zip", 2);
  const size_t table = FindTable(before);
  ASSERT_NE(table, std::string::npos);
  Editor editor;
  ASSERT_TRUE(editor.Open(scratch / "a.zip"));
  const std::string small = "small";
  ASSERT_TRUE(editor.AddBytes("small.txt", std::as_bytes(std::span(small))));
  ASSERT_TRUE(editor.Commit());
  const Bytes after = test::ReadFileBytes(scratch / "a.zip");
  const size_t copied = FindTable(after);
  ASSERT_NE(copied, std::string::npos);
  EXPECT_TRUE(TableBlock(after, copied) == TableBlock(before, table));
  ASSERT_TRUE(ExtractWith(scratch / "a.zip", scratch / "out", 4));
  EXPECT_TRUE(test::ReadFileBytes(scratch / "out/big.bin") == Content());
  EXPECT_EQ(test::ReadFileBytes(scratch / "out/small.txt").size(), small.size());
}

// Random bytes are stored (without being deflated first, below the highest level, which tries
// them); a large entry whose random part is not everywhere is deflated, its random chunk stored
// inside the stream.
class ChunkedEntryIncompressible : public ::testing::TestWithParam<int> {};

TEST_P(ChunkedEntryIncompressible, IsStored) {
  ScratchDir scratch;
  const Bytes noise = test::RandomBytes(size_t{5} << 20, 9);
  Options options;
  options.level = GetParam();
  Writer writer;
  ASSERT_TRUE(writer.Create(scratch / "r.zip", options));
  ASSERT_TRUE(writer.AddBytes("noise", std::as_bytes(std::span(noise))));
  ASSERT_TRUE(writer.AddBytes("big.bin", std::as_bytes(std::span(Content()))));
  ASSERT_TRUE(writer.Close());
  Reader reader;
  ASSERT_TRUE(reader.Open(scratch / "r.zip"));
  Entry entry;
  ASSERT_TRUE(reader.GetEntry(0, entry));
  EXPECT_EQ(entry.method, 0);
  EXPECT_EQ(entry.compressedSize, noise.size());
  ASSERT_TRUE(reader.GetEntry(1, entry));
  EXPECT_EQ(entry.method, 8);
  EXPECT_LT(entry.compressedSize, Content().size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Levels, ChunkedEntryIncompressible,
                         ::testing::Values(Options{}.level, 12));

// Every level: the chunks' bytes do not depend on the jobs, they are one stream to zlib, and
// they read back.
class ChunkedEntryLevels : public ::testing::TestWithParam<int> {};

TEST_P(ChunkedEntryLevels, SameBytesForAnyJobsAndReadBack) {
  ScratchDir scratch;
  const Bytes one = MakeArchive(scratch / "one.zip", 1, false, GetParam());
  EXPECT_EQ(MakeArchive(scratch / "four.zip", 4, false, GetParam()), one);
  EXPECT_TRUE(InflateFirstEntry(one) == Content());
  ASSERT_TRUE(ExtractWith(scratch / "one.zip", scratch / "out", 4));
  EXPECT_TRUE(test::ReadFileBytes(scratch / "out/big.bin") == Content());
}

INSTANTIATE_TEST_SUITE_P(Levels, ChunkedEntryLevels, ::testing::Values(1, 8, 9, 11, 12));

struct TableDamage {
  const char* what;
  // Changes the archive, given where its table begins.
  std::function<void(Bytes& archive, size_t table)> change;
  bool extracts;  // the entry still extracts whole (else it fails as kCodecFailed)
};

class ChunkedEntryDamaged : public ::testing::TestWithParam<TableDamage> {};

TEST_P(ChunkedEntryDamaged, FallsBackToTheStreamOrFailsCleanly) {
  ScratchDir scratch;
  Bytes archive = MakeArchive(scratch / "a.zip", 2);
  const size_t table = FindTable(archive);
  ASSERT_NE(table, std::string::npos);
  GetParam().change(archive, table);
  test::WriteFileBytes(scratch / "b.zip", archive);
  const Status extracted = ExtractWith(scratch / "b.zip", scratch / "out", 4);
  if (GetParam().extracts) {
    ASSERT_TRUE(extracted) << extracted.message();
    EXPECT_TRUE(test::ReadFileBytes(scratch / "out/big.bin") == Content());
  } else {
    EXPECT_EQ(extracted.result(), Result::kCodecFailed);
    EXPECT_FALSE(fs::exists(scratch / "out/big.bin"));
  }
  // In memory the same: the chunks inflated into the room are given up for the stream.
  std::vector<std::byte> bytes(3, std::byte{1});
  const Status inMemory = ToMemoryWith(scratch / "b.zip", bytes, 4);
  if (GetParam().extracts) {
    ASSERT_TRUE(inMemory) << inMemory.message();
    EXPECT_TRUE(SameContent(bytes));
  } else {
    EXPECT_EQ(inMemory.ToString(), extracted.ToString());
    EXPECT_EQ(bytes, std::vector<std::byte>(3, std::byte{1}));
  }
}

void StoreLe32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The table's sizes begin 10 bytes into its block.
void SwapSizes(Bytes& archive, size_t table) {
  std::swap_ranges(archive.begin() + table + 10, archive.begin() + table + 14,
                   archive.begin() + table + 14);
}
void MoveBoundary(Bytes& archive, size_t table) {
  StoreLe32(archive, table + 10, test::Le32(archive, table + 10) + 1);
  StoreLe32(archive, table + 14, test::Le32(archive, table + 14) - 1);
}
// A byte of the third chunk, the random MiB, which is stored: only the CRC-32 sees the change.
void FlipDataByte(Bytes& archive, size_t table) {
  const size_t data = 30 + test::Le16(archive, 26) + test::Le16(archive, 28);
  archive[data + test::Le32(archive, table + 10) + test::Le32(archive, table + 14) + 1000] ^= 0x20;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedEntryDamaged,
    ::testing::Values(TableDamage{"SizesOutOfOrder", SwapSizes, true},
                      TableDamage{"BoundaryInsideABlock", MoveBoundary, true},
                      TableDamage{"SizesPastTheEntry",
                                  [](Bytes& a, size_t t) { StoreLe32(a, t + 10, 1u << 24); }, true},
                      TableDamage{"WrongCount", [](Bytes& a, size_t t) { a[t + 6] = 5; }, true},
                      TableDamage{"ShiftOutOfRange", [](Bytes& a, size_t t) { a[t + 5] = 40; },
                                  true},
                      TableDamage{"CrcMismatch", FlipDataByte, false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace quorvex
