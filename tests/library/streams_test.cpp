// Archives that are not files the library opens by path (bytes in memory, a caller's source), and
// entries read piece by piece through EntryReader, alone and on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quorvex/quorvex.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

using test::Bytes;
using test::ScratchDir;

std::vector<std::byte> AsBytes(const Bytes& bytes) {
  std::vector<std::byte> out(bytes.size());
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](uint8_t b) { return std::byte{b}; });
  return out;
}

// A caller's source over bytes, which can be told to fail every read that touches one range, and
// which notices when two of its calls overlap (its interface promises they never do).
class CallerInput : public RandomAccessInput {
 public:
  explicit CallerInput(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

  uint64_t Size() override { return bytes_.size(); }

  std::optional<size_t> ReadAt(uint64_t offset, std::span<std::byte> into) override {
    if (busy_.exchange(true)) overlapped = true;
    std::optional<size_t> result;
    if (offset + into.size() <= failFrom || offset >= failUntil) {
      const size_t count = std::min<uint64_t>(into.size(), bytes_.size() - offset);
      std::copy_n(bytes_.begin() + offset, count, into.begin());
      result = count;
    }
    busy_ = false;
    return result;
  }

  uint64_t failFrom = UINT64_MAX;  // reads that touch [failFrom, failUntil) fail
  uint64_t failUntil = UINT64_MAX;
  std::atomic<bool> overlapped = false;

 private:
  std::vector<std::byte> bytes_;
  std::atomic<bool> busy_ = false;
};

enum class Kind { kFile, kMemory, kCaller };

// One archive, opened from wherever the test's kind says.
struct OpenedArchive {
  ScratchDir scratch;
  std::vector<std::byte> bytes;
  std::shared_ptr<CallerInput> input;
  Reader reader;

  Status Open(Kind kind, const Bytes& archive) {
    bytes = AsBytes(archive);
    switch (kind) {
      case Kind::kFile:
        test::WriteFileBytes(scratch / "a.zip", archive);
        return reader.Open(scratch / "a.zip");
      case Kind::kMemory:
        return reader.Open(std::span<const std::byte>(bytes));
      case Kind::kCaller:
        input = std::make_shared<CallerInput>(bytes);
        return reader.Open(input);
    }
    return {};
  }
};

// Reads the entry to its end in pieces of `piece` bytes.
Status ReadWhole(EntryReader& entry, size_t piece, Bytes& content) {
  std::vector<std::byte> buffer(piece);
  for (;;) {
    size_t got = 0;
    if (Status read = entry.Read(buffer, got); !read) return read;
    if (got == 0) return {};
    for (size_t i = 0; i < got; ++i)
      content.push_back(static_cast<uint8_t>(buffer[i]));
  }
}

// Stored, deflated and behind a data descriptor, an empty one, and a deflated one of several of the
// reader's input chunks; with bytes in front of the archive.
std::vector<test::TestEntry> MixedEntries() {
  Bytes text;
  for (int i = 0; text.size() < 700000; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  // One entry of `content` by `method`.
  const auto entry = [](std::string name, Bytes content, uint16_t method) {
    test::TestEntry made;
    made.name = std::move(name);
    made.content = std::move(content);
    made.method = method;
    return made;
  };
  std::vector<test::TestEntry> entries = {
      entry("stored.bin", test::RandomBytes(3000, 1), 0),   entry("deflated.txt", text, 8),
      entry("described.bin", test::RandomBytes(900, 2), 8), entry("empty", {}, 0),
      entry("noise.bin", test::RandomBytes(600000, 3), 8),
  };
  entries[2].zerosInLocalHeader = true;
  entries[2].descriptor = true;
  return entries;
}

class EverySource : public testing::TestWithParam<Kind> {};

TEST_P(EverySource, EntriesReadTheSameWholeAndPieceByPiece) {
  const std::vector<test::TestEntry> entries = MixedEntries();
  OpenedArchive archive;
  const Status opened = archive.Open(GetParam(), test::BuildArchive(entries, 100).bytes);
  ASSERT_TRUE(opened) << opened.ToString();
  ASSERT_EQ(archive.reader.EntryCount(), entries.size());
  for (uint64_t i = 0; i < entries.size(); ++i) {
    std::vector<std::byte> whole;
    const Status extracted = archive.reader.ExtractToMemory(i, whole);
    ASSERT_TRUE(extracted) << extracted.ToString();
    EXPECT_EQ(whole, AsBytes(entries[i].content)) << entries[i].name;
    // Pieces that split the data at odd places, and one larger than the entry.
    for (const size_t piece : {size_t{7}, size_t{1} << 20}) {
      EntryReader entry;
      ASSERT_TRUE(archive.reader.OpenEntry(i, entry));
      EXPECT_EQ(entry.Size(), entries[i].content.size());
      Bytes content;
      const Status read = ReadWhole(entry, piece, content);
      ASSERT_TRUE(read) << read.ToString();
      EXPECT_TRUE(entry.AtEnd());
      EXPECT_EQ(content, entries[i].content) << entries[i].name << " in pieces of " << piece;
    }
  }
  if (archive.input) {
    EXPECT_FALSE(archive.input->overlapped);
  }
}

// The check at the end of an entry: a wrong CRC-32 fails the Read that reaches the end, and every
// Read after it; the pieces before it came through.
TEST_P(EverySource, WrongCrcFailsTheReadThatReachesTheEnd) {
  std::vector<test::TestEntry> entries = MixedEntries();
  test::TestArchive built = test::BuildArchive(entries, 0);
  const uint32_t wrong = test::Crc32Of(entries[1].content) ^ 1;
  test::Patch32(built.bytes, built.local[1] + test::field::kLocalCrc, wrong);
  test::Patch32(built.bytes, built.central[1] + test::field::kCentralCrc, wrong);
  OpenedArchive archive;
  ASSERT_TRUE(archive.Open(GetParam(), built.bytes));
  EntryReader entry;
  ASSERT_TRUE(archive.reader.OpenEntry(1, entry));
  std::vector<std::byte> piece(4096);
  size_t got = 0;
  Status read;
  while ((read = entry.Read(piece, got)) && got > 0) {
  }
  EXPECT_EQ(read.result(), Result::kCodecFailed) << read.ToString();
  EXPECT_NE(read.message().find("CRC"), std::string::npos) << read.message();
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(entry.AtEnd());
  // Everything but the last piece was delivered before the check.
  EXPECT_GT(entry.Delivered(), 0u);
  EXPECT_EQ(entry.Read(piece, got).result(), Result::kCodecFailed);

  std::vector<std::byte> whole{std::byte{1}};
  EXPECT_EQ(archive.reader.ExtractToMemory(1, whole).result(), Result::kCodecFailed);
  EXPECT_EQ(whole.size(), 1u) << "a failed extraction leaves the caller's bytes";
}

INSTANTIATE_TEST_SUITE_P(Streams, EverySource,
                         testing::Values(Kind::kFile, Kind::kMemory, Kind::kCaller),
                         [](const testing::TestParamInfo<Kind>& info) {
                           switch (info.param) {
                             case Kind::kFile:
                               return "File";
                             case Kind::kMemory:
                               return "Memory";
                             case Kind::kCaller:
                               return "Caller";
                           }
                           return "";
                         });

// Any number of EntryReaders of one archive are read at once on threads of their own, while the
// reader that opened them goes on, and they outlive it.
TEST(EntryReaderThreads, ManyEntriesOfOneArchiveAtOnce) {
  const std::vector<test::TestEntry> entries = MixedEntries();
  const Bytes built = test::BuildArchive(entries, 0).bytes;
  for (const Kind kind : {Kind::kFile, Kind::kMemory, Kind::kCaller}) {
    OpenedArchive archive;
    ASSERT_TRUE(archive.Open(kind, built));
    constexpr size_t kStreams = 8;
    std::vector<EntryReader> streams(kStreams);
    for (size_t s = 0; s < kStreams; ++s) {
      ASSERT_TRUE(archive.reader.OpenEntry(s % entries.size(), streams[s]));
    }
    std::vector<Bytes> contents(kStreams);
    std::vector<Status> results(kStreams);
    std::vector<std::thread> threads;
    for (size_t s = 0; s < kStreams; ++s) {
      threads.emplace_back([&, s] { results[s] = ReadWhole(streams[s], 5000 + s, contents[s]); });
    }
    // The reader itself is used meanwhile, then closed before the streams end.
    EXPECT_TRUE(archive.reader.Test(1));
    archive.reader.Close();
    for (std::thread& thread : threads)
      thread.join();
    for (size_t s = 0; s < kStreams; ++s) {
      EXPECT_TRUE(results[s]) << results[s].ToString();
      EXPECT_EQ(contents[s], entries[s % entries.size()].content) << "stream " << s;
    }
    if (archive.input) {
      EXPECT_FALSE(archive.input->overlapped) << "caller's source entered twice";
    }
  }
}

TEST(CallerSource, FailingReadsFailTheCallThatNeedsThem) {
  const std::vector<test::TestEntry> entries = MixedEntries();
  const test::TestArchive built = test::BuildArchive(entries, 0);
  {
    Reader reader;
    auto input = std::make_shared<CallerInput>(AsBytes(built.bytes));
    input->failFrom = built.central[0];  // the directory cannot be read
    input->failUntil = built.central[1];
    EXPECT_EQ(reader.Open(input).result(), Result::kNoFile);
  }
  Reader reader;
  auto input = std::make_shared<CallerInput>(AsBytes(built.bytes));
  input->failFrom = built.local[4] + 40000;  // inside the large deflated entry's data
  input->failUntil = input->failFrom + 1;
  const Status opened = reader.Open(input);
  ASSERT_TRUE(opened) << opened.ToString();
  EXPECT_TRUE(reader.Test(0));
  EXPECT_EQ(reader.Test(4).result(), Result::kCodecFailed);
  EntryReader entry;
  ASSERT_TRUE(reader.OpenEntry(4, entry));
  Bytes content;
  EXPECT_EQ(ReadWhole(entry, 65536, content).result(), Result::kCodecFailed);
}

TEST(MemorySource, BytesThatAreNoArchiveAreRefused) {
  const std::vector<std::byte> junk = AsBytes(test::RandomBytes(5000, 9));
  Reader reader;
  const Status opened = reader.Open(std::span<const std::byte>(junk));
  EXPECT_EQ(opened.result(), Result::kNoFile) << opened.ToString();
  EXPECT_EQ(reader.Open(std::span<const std::byte>()).result(), Result::kNoFile);
  EntryReader entry;
  EXPECT_EQ(reader.OpenEntry(0, entry).result(), Result::kBadState);
  size_t got = 0;
  std::byte one[1];
  EXPECT_EQ(entry.Read(one, got).result(), Result::kBadState);
}

// A sink that keeps what it takes, can refuse from some byte on, and says how often it was called.
class KeepingSink : public OutputSink {
 public:
  bool Write(std::span<const std::byte> bytes) override {
    ++writes;
    if (taken.size() + bytes.size() > refuseFrom) return false;
    taken.insert(taken.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool Finish() override {
    finished = true;
    return true;
  }
  std::vector<std::byte> taken;
  size_t refuseFrom = SIZE_MAX;
  size_t writes = 0;
  bool finished = false;
};

// The entries every writer test adds: text that deflates, random bytes that do not (stored
// instead, where the output allows), an empty file and a folder.
Status AddSample(Writer& writer, const ScratchDir& scratch) {
  test::WriteFileBytes(scratch / "noise.bin", test::RandomBytes(200000, 4));
  Bytes text;
  for (int i = 0; i < 20000; ++i)
    text.push_back(static_cast<uint8_t>('a' + i % 7));
  if (Status s = writer.AddBytes("text.txt", AsBytes(text)); !s) return s;
  if (Status s = writer.AddFile("noise.bin", scratch / "noise.bin"); !s) return s;
  if (Status s = writer.AddBytes("empty", {}); !s) return s;
  return writer.AddDirectory("folder");
}

// Reads `archive` back from memory: every entry's content as it went in.
void ExpectSample(const std::vector<std::byte>& archive, const ScratchDir& scratch) {
  Reader reader;
  ASSERT_TRUE(reader.Open(std::span<const std::byte>(archive)));
  ASSERT_EQ(reader.EntryCount(), 4u);
  std::vector<std::byte> content;
  ASSERT_TRUE(reader.ExtractToMemory(1, content));
  EXPECT_EQ(content, AsBytes(test::ReadFileBytes(scratch / "noise.bin")));
  for (uint64_t i = 0; i < 4; ++i)
    EXPECT_TRUE(reader.Test(i)) << i;
}

uint16_t Le16At(const std::vector<std::byte>& bytes, size_t at) {
  return static_cast<uint16_t>(std::to_integer<uint8_t>(bytes[at]) |
                               std::to_integer<uint8_t>(bytes[at + 1]) << 8);
}

TEST(WriterOutputs, MemoryHoldsWhatAFileHolds) {
  ScratchDir scratch;
  Writer toFile;
  ASSERT_TRUE(toFile.Create(scratch / "a.zip"));
  ASSERT_TRUE(AddSample(toFile, scratch));
  ASSERT_TRUE(toFile.Close());
  std::vector<std::byte> archive{std::byte{7}};
  Writer toMemory;
  ASSERT_TRUE(toMemory.Create(archive));
  ASSERT_TRUE(AddSample(toMemory, scratch));
  EXPECT_EQ(archive.size(), 1u) << "replaced only at Close";
  ASSERT_TRUE(toMemory.Close());
  // Times come from the clock for the added bytes: compare the file entry and the structure.
  EXPECT_EQ(archive.size(), test::ReadFileBytes(scratch / "a.zip").size());
  ExpectSample(archive, scratch);

  std::vector<std::byte> abandoned{std::byte{7}};
  {
    Writer dropped;
    ASSERT_TRUE(dropped.Create(abandoned));
    ASSERT_TRUE(AddSample(dropped, scratch));
  }
  EXPECT_EQ(abandoned.size(), 1u) << "a writer never closed leaves the vector as it was";
}

// On a sink nothing is rewritten: every local header has bit 3 and zeros, a descriptor with its
// signature follows the data, and the archive reads back whole.
TEST(WriterOutputs, SinkGetsTheStreamingLayout) {
  ScratchDir scratch;
  auto sink = std::make_shared<KeepingSink>();
  Writer writer;
  ASSERT_TRUE(writer.Create(sink));
  ASSERT_TRUE(AddSample(writer, scratch));
  ASSERT_TRUE(writer.Close());
  EXPECT_TRUE(sink->finished);
  EXPECT_LT(sink->writes, 5u) << "small pieces are gathered";
  const std::vector<std::byte>& bytes = sink->taken;
  ExpectSample(bytes, scratch);
  Reader reader;
  ASSERT_TRUE(reader.Open(std::span<const std::byte>(bytes)));
  size_t at = 0;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    ASSERT_TRUE(reader.GetEntry(i, entry));
    ASSERT_EQ(Le16At(bytes, at), 0x4B50) << "local header " << i;
    EXPECT_TRUE(Le16At(bytes, at + test::field::kLocalFlags) & 0x0008) << entry.name;
    for (const size_t field :
         {test::field::kLocalCrc, test::field::kLocalCompressed, test::field::kLocalUncompressed}) {
      EXPECT_EQ(Le16At(bytes, at + field) | Le16At(bytes, at + field + 2) << 16, 0) << entry.name;
    }
    const size_t data = at + 30 + Le16At(bytes, at + test::field::kLocalNameLength) +
                        Le16At(bytes, at + test::field::kLocalExtraLength);
    const size_t descriptor = data + entry.compressedSize;
    EXPECT_EQ(Le16At(bytes, descriptor) | Le16At(bytes, descriptor + 2) << 16, 0x08074B50);
    EXPECT_EQ(Le16At(bytes, descriptor + 4) | Le16At(bytes, descriptor + 6) << 16,
              static_cast<int>(entry.crc32));
    at = descriptor + 16;  // every sample entry is far below 4 GiB: 4-byte sizes
  }
  EXPECT_EQ(Le16At(bytes, at), 0x4B50) << "the central directory follows the last descriptor";
  EXPECT_EQ(Le16At(bytes, at + 2), 0x0201);
}

TEST(WriterOutputs, SinkThatRefusesFailsTheWriter) {
  ScratchDir scratch;
  auto sink = std::make_shared<KeepingSink>();
  sink->refuseFrom = 1000;
  Writer writer;
  ASSERT_TRUE(writer.Create(sink));
  Status added = AddSample(writer, scratch);
  Status closed = writer.Close();
  EXPECT_FALSE(added && closed);
  EXPECT_EQ((added ? closed : added).result(), Result::kWriteFailed)
      << (added ? closed : added).ToString();
  EXPECT_FALSE(sink->finished);
  EXPECT_EQ(Writer().Create(std::shared_ptr<OutputSink>()).result(), Result::kBadArguments);
}

uint32_t Le32At(const std::vector<std::byte>& bytes, size_t at) {
  return Le16At(bytes, at) | uint32_t{Le16At(bytes, at + 2)} << 16;
}

// Where entry data of the local header at `at` begins.
size_t DataStart(const std::vector<std::byte>& bytes, size_t at) {
  return at + 30 + Le16At(bytes, at + test::field::kLocalNameLength) +
         Le16At(bytes, at + test::field::kLocalExtraLength);
}

Options Encrypted(Encryption scheme, Method method = Method::kDeflate) {
  Options options;
  options.encryption = scheme;
  options.password = Password("secret");
  options.method = method;
  return options;
}

Options WithPassword(std::string_view password) {
  Options options;
  options.password = Password(password);
  return options;
}

// An EntryReader checks an AES entry's authentication code where it checks the CRC-32: the Read
// that reaches the end fails when the code is wrong (AE-2 stores no CRC-32, so the code alone
// tells), as extraction does; a good entry reads whole, a wrong password fails the opening.
TEST(EntryReaderEncrypted, AesCodeIsCheckedByTheReadThatReachesTheEnd) {
  Bytes text;
  for (int i = 0; text.size() < 300000; ++i) {
    const std::string line = "row " + std::to_string(i) + " of the AES text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  std::vector<std::byte> archive;
  Writer writer;
  ASSERT_TRUE(writer.Create(archive, Encrypted(Encryption::kAes256)));
  ASSERT_TRUE(writer.AddBytes("text.txt", AsBytes(text)));
  ASSERT_TRUE(writer.Close());
  {
    Reader reader;
    ASSERT_TRUE(reader.Open(std::span<const std::byte>(archive), WithPassword("secret")));
    EntryReader entry;
    ASSERT_TRUE(reader.OpenEntry(0, entry));
    Bytes content;
    ASSERT_TRUE(ReadWhole(entry, 4096, content));
    EXPECT_EQ(content, text);
    EXPECT_TRUE(entry.AtEnd());
    Reader wrong;
    ASSERT_TRUE(wrong.Open(std::span<const std::byte>(archive), WithPassword("other")));
    EXPECT_EQ(wrong.OpenEntry(0, entry).result(), Result::kWrongPassword);
  }
  // The code is the last 10 bytes of the entry's data.
  Reader described;
  ASSERT_TRUE(described.Open(std::span<const std::byte>(archive)));
  Entry stated;
  ASSERT_TRUE(described.GetEntry(0, stated));
  std::vector<std::byte> damaged = archive;
  damaged[DataStart(damaged, 0) + stated.compressedSize - 1] ^= std::byte{0x40};
  Reader reader;
  ASSERT_TRUE(reader.Open(std::span<const std::byte>(damaged), WithPassword("secret")));
  EntryReader entry;
  ASSERT_TRUE(reader.OpenEntry(0, entry));
  std::vector<std::byte> piece(4096);
  size_t got = 0;
  Status read;
  while ((read = entry.Read(piece, got)) && got > 0) {
  }
  EXPECT_EQ(read.result(), Result::kCodecFailed) << read.ToString();
  EXPECT_NE(read.message().find("authentication"), std::string::npos) << read.message();
  EXPECT_FALSE(entry.AtEnd());
  EXPECT_EQ(entry.Read(piece, got).result(), Result::kCodecFailed);
  EXPECT_EQ(reader.Test(0).result(), Result::kCodecFailed) << "as the other readings say";
}

// The streaming layout holds for encrypted entries, other methods and comments: every local
// header has bit 3 (and LZMA's end marker flag from the start), a descriptor follows the data
// (an AES entry's salt, data and code counted in it), and the archive reads back whole with its
// password; a tampered AES entry still fails its check.
TEST(WriterOutputs, SinkKeepsTheLayoutForEncryptionMethodsAndComments) {
  ScratchDir scratch;
  const struct {
    Encryption scheme;
    Method method;
  } kCases[] = {{Encryption::kAes256, Method::kDeflate},
                {Encryption::kZipCrypto, Method::kDeflate},
                {Encryption::kAes128, Method::kLzma},
                {Encryption::kNone, Method::kLzma}};
  for (const auto& one : kCases) {
    SCOPED_TRACE(static_cast<int>(one.scheme) * 10 + static_cast<int>(one.method));
    auto sink = std::make_shared<KeepingSink>();
    Writer writer;
    ASSERT_TRUE(writer.Create(sink, Encrypted(one.scheme, one.method)));
    ASSERT_TRUE(AddSample(writer, scratch));
    ASSERT_TRUE(writer.SetComment("streamed, with a comment"));
    ASSERT_TRUE(writer.Close());
    const std::vector<std::byte>& bytes = sink->taken;
    Reader reader;
    ASSERT_TRUE(reader.Open(std::span<const std::byte>(bytes), WithPassword("secret")));
    ASSERT_EQ(reader.EntryCount(), 4u);
    EXPECT_EQ(reader.Comment(), "streamed, with a comment");
    size_t at = 0;
    for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
      Entry entry;
      ASSERT_TRUE(reader.GetEntry(i, entry));
      EXPECT_TRUE(reader.Test(i)) << entry.name;
      EXPECT_EQ(entry.encrypted, one.scheme != Encryption::kNone && !entry.isDirectory);
      const uint16_t flags = Le16At(bytes, at + test::field::kLocalFlags);
      EXPECT_TRUE(flags & 0x0008) << entry.name;
      if (entry.method == 14) {
        EXPECT_TRUE(flags & 0x0002) << entry.name << ": LZMA's end marker";
      }
      const size_t descriptor = DataStart(bytes, at) + entry.compressedSize;
      EXPECT_EQ(Le32At(bytes, descriptor), 0x08074B50u) << entry.name;
      EXPECT_EQ(Le32At(bytes, descriptor + 8), entry.compressedSize) << entry.name;
      at = descriptor + 16;
    }
    EXPECT_EQ(Le32At(bytes, at), 0x02014B50u) << "the central directory follows";
    if (one.scheme == Encryption::kAes256) {
      // The last byte of the first entry's code, just before its descriptor.
      Entry first;
      ASSERT_TRUE(reader.GetEntry(0, first));
      std::vector<std::byte> damaged = bytes;
      damaged[DataStart(bytes, 0) + first.compressedSize - 1] ^= std::byte{1};
      Reader tampered;
      ASSERT_TRUE(tampered.Open(std::span<const std::byte>(damaged), WithPassword("secret")));
      EXPECT_EQ(tampered.Test(0).result(), Result::kCodecFailed);
    }
  }
}

// Entries are copied raw only from an archive file: from memory the copy is refused by name.
TEST(WriterOutputs, RawCopyFromMemoryIsRefused) {
  ScratchDir scratch;
  std::vector<std::byte> archive;
  Writer made;
  ASSERT_TRUE(made.Create(archive));
  ASSERT_TRUE(AddSample(made, scratch));
  ASSERT_TRUE(made.Close());
  Reader reader;
  ASSERT_TRUE(reader.Open(std::span<const std::byte>(archive)));
  Writer writer;
  ASSERT_TRUE(writer.Create(scratch / "copy.zip"));
  const Status copied = writer.CopyEntry(reader, 0);
  EXPECT_EQ(copied.result(), Result::kBadArguments) << copied.ToString();
  EXPECT_NE(copied.message().find("archive file"), std::string::npos) << copied.message();
}

// A stream over bytes, handed out in pieces of `piece` bytes so that records straddle reads.
class PieceInput : public ForwardInput {
 public:
  PieceInput(const Bytes& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  std::optional<size_t> Read(std::span<std::byte> into) override {
    const size_t count = std::min({into.size(), piece_, bytes_.size() - at_});
    for (size_t i = 0; i < count; ++i)
      into[i] = std::byte{bytes_[at_ + i]};
    at_ += count;
    return count;
  }

 private:
  Bytes bytes_;
  size_t piece_;
  size_t at_ = 0;
};

struct Walk {
  std::vector<std::string> names;
  std::vector<Bytes> contents;
  Status failure;  // the first failure, of Next or ReadContent
  std::vector<std::string> differences;
  bool directory = false;
};

Walk WalkStream(const Bytes& archive, size_t piece) {
  Walk walk;
  StreamReader reader;
  walk.failure = reader.Open(std::make_shared<PieceInput>(archive, piece));
  for (bool more = walk.failure.ok(); more;) {
    Entry entry;
    if (walk.failure = reader.Next(entry, more); !walk.failure || !more) break;
    Bytes content;
    walk.failure = reader.ReadContent([&](std::span<const std::byte> bytes) {
      for (const std::byte b : bytes)
        content.push_back(std::to_integer<uint8_t>(b));
      return true;
    });
    if (!walk.failure) break;
    walk.names.push_back(entry.name);
    walk.contents.push_back(std::move(content));
  }
  if (walk.failure) walk.directory = reader.CheckDirectory(walk.differences);
  return walk;
}

// Extraction from a stream writes through the same steps as from a file, and FinishDirectories
// gives the folders their recorded times once their files are in (which moved them).
TEST(StreamReaderWalk, ExtractedFoldersGetTheirTimesAtTheEnd) {
  ScratchDir scratch;
  const auto recorded = std::chrono::system_clock::time_point(std::chrono::seconds(1000000000));
  Options options;
  options.latestTime = recorded;
  std::vector<std::byte> archive;
  Writer writer;
  ASSERT_TRUE(writer.Create(archive, options));
  ASSERT_TRUE(writer.AddDirectory("folder"));
  ASSERT_TRUE(writer.AddBytes("folder/file.txt", AsBytes(test::RandomBytes(5000, 9))));
  ASSERT_TRUE(writer.Close());
  Bytes bytes;
  for (const std::byte b : archive)
    bytes.push_back(std::to_integer<uint8_t>(b));
  StreamReader reader;
  Options walkOptions;
  walkOptions.baseDirectory = scratch.path();
  ASSERT_TRUE(reader.Open(std::make_shared<PieceInput>(bytes, 4096), walkOptions));
  for (bool more = true;;) {
    Entry entry;
    ASSERT_TRUE(reader.Next(entry, more));
    if (!more) break;
    ASSERT_TRUE(reader.Extract(entry.cleanedName)) << entry.name;
  }
  EXPECT_EQ(test::ReadFileBytes(scratch / "folder/file.txt"), test::RandomBytes(5000, 9));
  ASSERT_TRUE(reader.FinishDirectories());
  const auto folderTime =
      std::chrono::file_clock::to_sys(std::filesystem::last_write_time(scratch / "folder"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(folderTime - recorded).count(), 0);
}

// Every way an entry's end is found: its header's size (stored, deflated), deflate's own end
// behind a descriptor with 4- and with 8-byte sizes, and a stored entry behind a descriptor whose
// data holds the descriptor's signature; with bytes in front.
TEST(StreamReaderWalk, FindsEveryEntrysEnd) {
  std::vector<test::TestEntry> entries = MixedEntries();
  test::TestEntry stored;
  stored.name = "stored-described.bin";
  stored.content = Bytes{'P', 'K', 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 'P', 'K', 7, 8};
  stored.zerosInLocalHeader = true;
  stored.descriptor = true;
  entries.push_back(stored);
  test::TestEntry wide = entries[1];
  wide.name = "wide.txt";
  wide.zerosInLocalHeader = wide.descriptor = wide.descriptor64 = true;
  entries.push_back(wide);
  const Bytes archive = test::BuildArchive(entries, 37).bytes;
  for (const size_t piece : {size_t{1} << 20, size_t{3}}) {
    const Walk walk = WalkStream(archive, piece);
    ASSERT_TRUE(walk.failure) << walk.failure.ToString();
    ASSERT_EQ(walk.names.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(walk.names[i], entries[i].name);
      EXPECT_EQ(walk.contents[i], entries[i].content) << entries[i].name;
    }
    EXPECT_TRUE(walk.directory);
    EXPECT_TRUE(walk.differences.empty()) << walk.differences.front();
  }
}

// Headers that straddle the reader's own reads (a buffer refilled between a header's fixed part
// and its name): thousands of small entries whose names are most of their bytes, handed over in
// large pieces, so that several of the reader's refills land inside a name.
TEST(StreamReaderWalk, HeadersAcrossRefills) {
  std::vector<test::TestEntry> entries(3000);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "entry-" + std::to_string(i) + std::string(150 + i % 50, 'n') + ".txt";
    entries[i].content = test::RandomBytes(10 + i % 5, static_cast<uint32_t>(i));
    entries[i].method = i % 3 == 0 ? 8 : 0;
  }
  const Walk walk = WalkStream(test::BuildArchive(entries).bytes, size_t{1} << 20);
  ASSERT_TRUE(walk.failure) << walk.failure.ToString();
  ASSERT_EQ(walk.names.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    ASSERT_EQ(walk.contents[i], entries[i].content) << entries[i].name;
  EXPECT_TRUE(walk.differences.empty()) << walk.differences.front();
}

struct StreamFault {
  std::string what;
  std::function<void(test::TestArchive&, const std::vector<test::TestEntry>&)> damage;
  Result expected;        // of the walk (kOk: the walk succeeds)
  std::string inMessage;  // in the failure, or in a difference
};

class StreamReaderFaults : public testing::TestWithParam<StreamFault> {};

TEST_P(StreamReaderFaults, AreFoundAndNamed) {
  std::vector<test::TestEntry> entries(2);
  entries[0].name = "first.txt";
  entries[0].content = Bytes(3000, 'x');
  entries[0].method = 8;
  entries[1].name = "second.bin";
  entries[1].content = test::RandomBytes(500, 8);
  test::TestArchive archive = test::BuildArchive(entries);
  GetParam().damage(archive, entries);
  const Walk walk = WalkStream(archive.bytes, 4096);
  EXPECT_EQ(walk.failure.result(), GetParam().expected) << walk.failure.ToString();
  std::string said = walk.failure.message();
  for (const std::string& difference : walk.differences)
    said += "\n" + difference;
  EXPECT_NE(said.find(GetParam().inMessage), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamReaderFaults,
    testing::Values(
        StreamFault{"LyingCompressedSize",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>&) {
                      test::Patch32(a.bytes, a.local[0] + test::field::kLocalCompressed, 5);
                    },
                    Result::kCodecFailed, "first.txt"},
        StreamFault{"WrongCrc",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>& e) {
                      test::Patch32(a.bytes, a.local[1] + test::field::kLocalCrc,
                                    test::Crc32Of(e[1].content) ^ 4);
                    },
                    Result::kCodecFailed, "CRC-32"},
        StreamFault{"CutInsideData",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>&) {
                      a.bytes.resize(a.local[1] + 100);
                    },
                    Result::kCodecFailed, "ends inside"},
        StreamFault{"CutBeforeTheDirectory",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>&) {
                      a.bytes.resize(a.central[0]);
                    },
                    Result::kOk, "without a central directory"},
        StreamFault{"DirectoryDisagrees",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>&) {
                      test::Patch32(a.bytes, a.central[1] + test::field::kCentralUncompressed, 9);
                    },
                    Result::kOk, "other sizes"},
        StreamFault{"StoredDescriptorWithoutSignature",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>&) {
                      // Bit 3 and zero sizes on the stored entry: no descriptor follows it.
                      test::Patch16(a.bytes, a.local[1] + test::field::kLocalFlags, 0x0008);
                      test::Patch32(a.bytes, a.local[1] + test::field::kLocalCompressed, 0);
                    },
                    Result::kCodecFailed, "no descriptor"},
        StreamFault{"NoArchive",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>&) {
                      a.bytes = test::RandomBytes(3000, 2);
                    },
                    Result::kBadLocalHeader, "no ZIP archive"},
        StreamFault{"EndRecordSignatureInsideOtherBytes",
                    [](test::TestArchive& a, const std::vector<test::TestEntry>&) {
                      // A program holding the signature among its constants is no empty archive.
                      a.bytes = test::RandomBytes(3000, 2);
                      a.bytes[1000] = 0x50, a.bytes[1001] = 0x4B, a.bytes[1002] = 5;
                      a.bytes[1003] = 6;
                      std::fill(a.bytes.begin() + 1004, a.bytes.begin() + 1022, 0);
                    },
                    Result::kBadLocalHeader, "no ZIP archive"}),
    [](const testing::TestParamInfo<StreamFault>& info) { return info.param.what; });

// An empty archive is its end record alone, after any bytes in front of it.
TEST(StreamReaderWalk, EmptyArchiveAfterOtherBytes) {
  Bytes archive = test::RandomBytes(3000, 3);
  for (const uint8_t b : {0x50, 0x4B, 0x05, 0x06})
    archive.push_back(b);
  archive.resize(archive.size() + 18, 0);
  const Walk walk = WalkStream(archive, 512);
  EXPECT_TRUE(walk.failure.ok()) << walk.failure.ToString();
  EXPECT_TRUE(walk.names.empty());
  EXPECT_TRUE(walk.directory);
}

// Entries the walk cannot read but can pass (an encrypted one, one of an unknown method, each
// with its compressed size in its header, one behind a descriptor too) and one whose CRC-32 alone
// is wrong each fail their own ReadContent, and the walk goes on to the entries after them. An
// encrypted entry behind zeros and a descriptor has no end to be found: the walk stops at it.
TEST(StreamReaderWalk, GoesOnPastEntriesItCannotRead) {
  std::vector<test::TestEntry> entries(6);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "e" + std::to_string(i);
    entries[i].content = Bytes(2000 + i, static_cast<uint8_t>('a' + i));
    entries[i].method = 8;
  }
  entries[1].encrypt = true;
  entries[2].compressed = Bytes(40, 7);
  entries[2].method = 98;  // PPMd
  entries[3].encrypt = true;
  entries[3].descriptor = true;
  test::TestArchive archive = test::BuildArchive(entries);
  test::Patch32(archive.bytes, archive.local[4] + test::field::kLocalCrc,
                test::Crc32Of(entries[4].content) ^ 1);
  StreamReader reader;
  ASSERT_TRUE(reader.Open(std::make_shared<PieceInput>(archive.bytes, 1000)));
  const std::vector<std::string> expected = {"", "encrypted", "PPMd", "encrypted", "CRC-32", ""};
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry entry;
    bool more = false;
    ASSERT_TRUE(reader.Next(entry, more)) << i;
    ASSERT_TRUE(more);
    EXPECT_EQ(entry.name, entries[i].name);
    Bytes content;
    const Status read = reader.ReadContent([&](std::span<const std::byte> bytes) {
      for (const std::byte b : bytes)
        content.push_back(std::to_integer<uint8_t>(b));
      return true;
    });
    if (expected[i].empty()) {
      EXPECT_TRUE(read) << i << ": " << read.ToString();
      EXPECT_EQ(content, entries[i].content) << i;
    } else {
      EXPECT_NE(read.message().find(expected[i]), std::string::npos) << i << ": " << read.message();
    }
  }
  Entry entry;
  bool more = true;
  ASSERT_TRUE(reader.Next(entry, more));
  EXPECT_FALSE(more);

  entries[1].zerosInLocalHeader = true;
  StreamReader stopped;
  ASSERT_TRUE(stopped.Open(std::make_shared<PieceInput>(test::BuildArchive(entries).bytes, 1000)));
  ASSERT_TRUE(stopped.Next(entry, more));
  ASSERT_TRUE(stopped.ReadContent());
  const Status refused = stopped.Next(entry, more);
  EXPECT_EQ(refused.result(), Result::kBadLocalHeader);
  EXPECT_NE(refused.message().find("encrypted"), std::string::npos) << refused.message();
  EXPECT_EQ(stopped.Next(entry, more).result(), Result::kBadState);
}

}  // namespace
}  // namespace quorvex
