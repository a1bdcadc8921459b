// The public API end to end: Writer and Reader through include/quorvex/ only (plus the shared
// test helpers), as a consumer sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "quorvex/quorvex.h"
#include "quorvex/writer.h"
#include "tests/support/os_support.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;

// The library takes std::byte, and a vector of uint8_t does not convert to that, so the bytes are
// copied one by one.
std::vector<std::byte> AsBytes(const Bytes& bytes) {
  std::vector<std::byte> out(bytes.size());
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](uint8_t b) { return std::byte{b}; });
  return out;
}

// A small tree: text that deflates, random bytes that do not, an empty file, an empty folder, a
// name with non-ASCII letters, and a nested folder.
std::map<std::string, Bytes> MakeTree(const fs::path& root) {
  // The keys are paths relative to the root, so tests can append them to an entry prefix or an
  // output folder. The contents add up to 75302 bytes, of which "empty" contributes none.
  std::map<std::string, Bytes> files = {
      {"a.txt", Bytes(5000, 'a')},
      {"random.bin", test::RandomBytes(70000, 7)},
      {"empty", {}},
      {"sub/deeper/ünïcode.txt", Bytes{'h', 'i'}},
      {"sub/b.txt", test::RandomBytes(300, 3)},
  };
  for (const auto& [name, bytes] : files) {
    // Writing a file does not create its folders, so they are made first; this is also where sub
    // and sub/deeper come from.
    fs::create_directories((root / name).parent_path());
    test::WriteFileBytes(root / name, bytes);
  }
  // The empty folder is not in the returned map, so a test that walks the map has to check or
  // count it separately.
  fs::create_directories(root / "hollow");
  return files;
}

// Returns bare names from the top level only, in no fixed order. Callers that expect more than one
// name sort the result first.
std::vector<fs::path> FilesBelow(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(root))
    found.push_back(entry.path().filename());
  return found;
}

TEST(LibraryRoundTrip, FolderTreeComesBackByteForByte) {
  ScratchDir scratch;
  const auto files = MakeTree(scratch / "tree");
  Writer writer;
  ASSERT_TRUE(writer.Create(scratch / "tree.zip")) << "create";
  // The first argument becomes the prefix of every entry and an entry itself, top/, which is why
  // nine entries are expected and not eight.
  const Status added = writer.AddTree("top", scratch / "tree");
  ASSERT_TRUE(added) << added.ToString();
  // Close must come before the archive is opened for reading.
  const Status closed = writer.Close();
  ASSERT_TRUE(closed) << closed.ToString();
  // top/, top/hollow/, top/sub/, top/sub/deeper/ and the five files.
  EXPECT_EQ(writer.EntryCount(), 9u);

  Reader reader;
  ASSERT_TRUE(reader.Open(scratch / "tree.zip"));
  ASSERT_EQ(reader.EntryCount(), 9u);
  std::map<std::string, Entry> byName;
  // Besides testing every entry, the loop keeps each one under its name, because extraction to
  // memory further down needs its index.
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    ASSERT_TRUE(reader.GetEntry(i, entry));
    EXPECT_TRUE(reader.Test(i)) << entry.name;
    byName[entry.name] = entry;
  }
  ASSERT_TRUE(byName.count("top/hollow/"));
  EXPECT_TRUE(byName["top/hollow/"].isDirectory);
  // Method 8 is deflate. 5000 equal letters must shrink below 100 bytes, which shows that the
  // entry was really compressed and not just labelled so.
  EXPECT_EQ(byName["top/a.txt"].method, 8);
  EXPECT_LT(byName["top/a.txt"].compressedSize, 100u);
  EXPECT_EQ(byName["top/random.bin"].size, 70000u);

  const Status extracted = reader.ExtractAll(scratch / "out");
  ASSERT_TRUE(extracted) << extracted.ToString();
  EXPECT_TRUE(fs::is_directory(scratch / "out/top/hollow"));
  // Both ways out are checked against the source bytes: the files written by ExtractAll and the
  // same entries extracted to memory.
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(test::ReadFileBytes(scratch / "out/top" / name), bytes) << name;
    std::vector<std::byte> inMemory;
    ASSERT_TRUE(reader.ExtractToMemory(byName["top/" + name].index, inMemory));
    EXPECT_EQ(inMemory, AsBytes(bytes)) << name;
  }
}

TEST(LibraryRoundTrip, BytesFromMemoryAndDirectoryEntries) {
  ScratchDir scratch;
  const Bytes data = test::RandomBytes(40000, 11);
  Writer writer;
  ASSERT_TRUE(writer.Create("mem.zip"));
  // The name is given without a slash; the writer adds it, as the check for "folder/" shows.
  ASSERT_TRUE(writer.AddDirectory("folder"));
  ASSERT_TRUE(writer.AddBytes("folder/data.bin", AsBytes(data)));
  ASSERT_TRUE(writer.Close());

  Reader reader;
  ASSERT_TRUE(reader.Open("mem.zip"));
  Entry folder, file;
  // Indices follow the order in which entries were added, so 0 is the folder and 1 the file.
  ASSERT_TRUE(reader.GetEntry(0, folder));
  ASSERT_TRUE(reader.GetEntry(1, file));
  EXPECT_EQ(folder.name, "folder/");
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_EQ(folder.method, 0);
  EXPECT_EQ(file.size, data.size());
  EXPECT_FALSE(file.encrypted);
  std::vector<std::byte> back;
  ASSERT_TRUE(reader.ExtractToMemory(1, back));
  EXPECT_EQ(back, AsBytes(data));
}

// An entry's size past 4 GiB comes from its Zip64 field whole: the Entry holds 64-bit counts, and
// only the handle layer's EntryInfo saturates them. The archive claims 5 GiB for 100 deflated
// bytes, a ratio deflate cannot reach, but GetEntry reads no data; the compressed size is true, so
// the data stays clear of the central directory.
TEST(LibraryEntry, Zip64SizePastFourGibibytesIsNotSaturated) {
  ScratchDir scratch;
  constexpr uint64_t kSize = (uint64_t{5} << 30) + 123;
  test::TestEntry huge;
  huge.name = "huge.bin";
  huge.content = Bytes(100, 'h');
  huge.method = 8;
  huge.zip64Central = huge.zip64Local = test::kZip64Size | test::kZip64Compressed;
  test::TestArchive archive = test::BuildArchive({huge});
  // The uncompressed size is the first value of each Zip64 block, after its tag and length.
  for (const size_t at : {archive.central[0] + 46 + huge.name.size() + 4,
                          archive.local[0] + 30 + huge.name.size() + 4}) {
    test::Patch32(archive.bytes, at, static_cast<uint32_t>(kSize));
    test::Patch32(archive.bytes, at + 4, static_cast<uint32_t>(kSize >> 32));
  }
  test::WriteFileBytes(scratch / "huge.zip", archive.bytes);

  Reader reader;
  ASSERT_TRUE(reader.Open("huge.zip"));
  Entry entry;
  const Status described = reader.GetEntry(0, entry);
  ASSERT_TRUE(described) << described.ToString();
  EXPECT_EQ(entry.size, kSize);
  EXPECT_EQ(entry.compressedSize, test::RawDeflate(huge.content).size());
}

// ExtractToMemory holds an entry whole, so it takes at most Options::inMemoryLimit bytes: an entry
// stated larger is refused before any byte is read, and the data of one whose stated size lies low
// is not taken past that size (a mebibyte stated as 100 bytes fails its check, nothing kept).
struct MemoryLimitCase {
  std::string what;
  size_t contentSize;
  uint64_t statedSize;  // in both headers; 0: the true size
  uint64_t limit;       // 0: the default
  Result expected;
  std::string words;  // in the message
};

class LibraryMemoryLimit : public testing::TestWithParam<MemoryLimitCase> {};

TEST_P(LibraryMemoryLimit, ExtractToMemory) {
  const MemoryLimitCase& c = GetParam();
  ScratchDir scratch;
  test::TestEntry entry;
  entry.name = "e.bin";
  entry.content = Bytes(c.contentSize, 'z');
  entry.method = 8;
  const bool zip64 = c.statedSize > UINT32_MAX;
  if (zip64) entry.zip64Central = entry.zip64Local = test::kZip64Size | test::kZip64Compressed;
  test::TestArchive archive = test::BuildArchive({entry});
  if (c.statedSize != 0) {
    // A Zip64 block's first value is the uncompressed size, after its tag and length.
    for (const auto& [at, field] :
         {std::pair{archive.central[0], test::field::kCentralUncompressed},
          std::pair{archive.local[0], test::field::kLocalUncompressed}}) {
      const size_t sizeAt = zip64 ? at + (at == archive.central[0] ? 46 : 30) + 5 + 4 : at + field;
      test::Patch32(archive.bytes, sizeAt, static_cast<uint32_t>(c.statedSize));
      if (zip64)
        test::Patch32(archive.bytes, sizeAt + 4, static_cast<uint32_t>(c.statedSize >> 32));
    }
  }
  test::WriteFileBytes(scratch / "m.zip", archive.bytes);
  Options options;
  if (c.limit != 0) options.inMemoryLimit = c.limit;
  Reader reader;
  ASSERT_TRUE(reader.Open("m.zip", options));
  std::vector<std::byte> bytes(3, std::byte{1});
  const Status status = reader.ExtractToMemory(0, bytes);
  EXPECT_EQ(status.result(), c.expected) << status.ToString();
  EXPECT_NE(status.message().find(c.words), std::string::npos)
      << c.what << ": " << status.message();
  if (status) {
    EXPECT_EQ(bytes, AsBytes(entry.content));
  } else {
    EXPECT_EQ(bytes, std::vector<std::byte>(3, std::byte{1}));  // left as it was
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryMemoryLimit,
    testing::Values(MemoryLimitCase{"stated 5 GiB, default limit", 100, (uint64_t{5} << 30), 0,
                                    Result::kBadArguments,
                                    "5368709120 bytes pass the in-memory limit of "
                                    "1073741824 bytes"},
                    MemoryLimitCase{"one byte over the limit", 5000, 0, 4999, Result::kBadArguments,
                                    "in-memory limit of 4999 bytes"},
                    MemoryLimitCase{"at the limit", 5000, 0, 5000, Result::kOk, ""},
                    MemoryLimitCase{"a stated size that lies low", 1 << 20, 100, 0,
                                    Result::kCodecFailed, "CRC-32 mismatch"},
                    // Large enough that the room's pages are backed ahead of the decoding.
                    MemoryLimitCase{"a large entry", 24 << 20, 0, 0, Result::kOk, ""},
                    MemoryLimitCase{"a large stated size that lies high", 1 << 20, 40 << 20, 0,
                                    Result::kCodecFailed, "the data ends before its stated size"}));

// No exception leaves a public call: a callback whose copy fails (ShareWith copies the options)
// is memory running out inside the library, and a Status.
TEST(LibraryMemoryLimit, AllocationFailureIsAStatus) {
  struct FailsToCopy {
    FailsToCopy() = default;
    FailsToCopy(const FailsToCopy&) { throw std::bad_alloc(); }
    FailsToCopy(FailsToCopy&&) noexcept = default;
    bool operator()(const Progress&) const { return true; }
  };
  ScratchDir scratch;
  Writer writer;
  ASSERT_TRUE(writer.Create("s.zip"));
  ASSERT_TRUE(writer.Close());
  Options options;
  options.progress = FailsToCopy();
  Reader reader, shared;
  ASSERT_TRUE(reader.Open("s.zip", std::move(options)));
  Status status;
  EXPECT_NO_THROW(status = reader.ShareWith(shared));
  EXPECT_EQ(status.result(), Result::kCodecFailed);
  EXPECT_EQ(status.message(), "out of memory");
  EXPECT_EQ(shared.EntryCount(), 0u);
}

// A count the directory cannot hold costs nothing: a Zip64 end record claiming 10^8 entries over
// one is read as the one entry it is, the claim stays visible, and extracting and testing
// everything touch that entry alone.
TEST(LibraryReader, AnEntryCountThatLiesIsSeenAndCostsNothing) {
  ScratchDir scratch;
  test::TestEntry entry;
  entry.name = "only.txt";
  entry.content = Bytes{'o', 'n', 'e'};
  test::TestArchive archive = test::BuildArchive({entry}, 0, "", true);
  constexpr uint32_t kClaimed = 100'000'000;
  for (const size_t at : {test::field::kZip64EndEntriesOnDisk, test::field::kZip64EndTotalEntries})
    test::Patch32(archive.bytes, archive.zip64End + at, kClaimed);
  test::WriteFileBytes(scratch / "lying.zip", archive.bytes);

  Reader reader;
  ASSERT_TRUE(reader.Open("lying.zip"));
  EXPECT_EQ(reader.EntryCount(), 1u);
  EXPECT_EQ(reader.StatedEntryCount(), kClaimed);
  const Status extracted = reader.ExtractAll("out");
  ASSERT_TRUE(extracted) << extracted.ToString();
  EXPECT_EQ(test::ReadFileBytes(scratch / "out/only.txt"), entry.content);
  EXPECT_TRUE(reader.Test(0));
  EXPECT_EQ(reader.Test(1).result(), Result::kBadArguments);

  // Where the counts agree, the stated count is the count.
  test::WriteFileBytes(scratch / "honest.zip", test::BuildArchive({entry, entry}).bytes);
  Reader honest;
  ASSERT_TRUE(honest.Open("honest.zip"));
  EXPECT_EQ(honest.StatedEntryCount(), honest.EntryCount());
}

// Each level: 0 stores, every other level deflates to a stream that reads back. Names with an
// archive extension are stored, except at the highest level, which tries deflate on everything.
class LibraryLevel : public testing::TestWithParam<int> {};

TEST_P(LibraryLevel, MethodAndRoundTrip) {
  ScratchDir scratch;
  const Bytes text(20000, 'q');
  Options options;
  options.level = GetParam();
  Writer writer;
  ASSERT_TRUE(writer.Create("level.zip", options));
  ASSERT_TRUE(writer.AddBytes("q.txt", AsBytes(text)));
  ASSERT_TRUE(writer.AddBytes("kept.zip", AsBytes(text)));
  ASSERT_TRUE(writer.Close());
  Reader reader;
  ASSERT_TRUE(reader.Open("level.zip"));
  Entry entry, kept;
  ASSERT_TRUE(reader.GetEntry(0, entry));
  ASSERT_TRUE(reader.GetEntry(1, kept));
  EXPECT_EQ(entry.method, GetParam() == 0 ? 0 : 8);
  EXPECT_EQ(kept.method, GetParam() == 12 ? 8 : 0);
  if (GetParam() == 0) {
    EXPECT_EQ(entry.compressedSize, text.size());
  } else {
    EXPECT_LT(entry.compressedSize, 200u);
  }
  std::vector<std::byte> back;
  ASSERT_TRUE(reader.ExtractToMemory(0, back));
  EXPECT_EQ(back, AsBytes(text));
}

INSTANTIATE_TEST_SUITE_P(Levels, LibraryLevel, testing::Values(0, 1, 4, 8, 9, 12));

TEST(LibraryOptions, BaseDirectoryResolvesRelativePaths) {
  ScratchDir scratch;
  fs::create_directories(scratch / "base");
  test::WriteFileText(scratch / "base/in.txt", "based");
  Options options;
  options.baseDirectory = scratch / "base";
  Writer writer;
  ASSERT_TRUE(writer.Create("out.zip", options));
  // The first argument is the entry's name and the second the file to read. The file exists under
  // base only, so the call succeeds only if the path is resolved there.
  ASSERT_TRUE(writer.AddFile("in.txt", "in.txt"));
  ASSERT_TRUE(writer.Close());
  EXPECT_TRUE(fs::exists(scratch / "base/out.zip"));
  EXPECT_FALSE(fs::exists(scratch / "out.zip"));

  Reader reader;
  // The reader needs the options too: the base applies to the archive's path here and to the
  // extraction target in the next call.
  ASSERT_TRUE(reader.Open("out.zip", options));
  ASSERT_TRUE(reader.Extract(0, "copy.txt"));
  EXPECT_EQ(test::ReadFileBytes(scratch / "base/copy.txt"), (Bytes{'b', 'a', 's', 'e', 'd'}));
}

struct OverwriteCase {
  Overwrite policy;
  Result expected;
  std::string contentAfter;
  bool existingIsOld = false;  // the file there was last written long before the entry
};

class LibraryOverwrite : public testing::TestWithParam<OverwriteCase> {};

TEST_P(LibraryOverwrite, ExistingTarget) {
  ScratchDir scratch;
  Writer writer;
  ASSERT_TRUE(writer.Create("o.zip"));
  const std::string fresh = "from the archive";
  ASSERT_TRUE(writer.AddBytes("f.txt", std::as_bytes(std::span(fresh))));
  ASSERT_TRUE(writer.Close());
  for (const bool all : {false, true}) {
    test::WriteFileText(scratch / "f.txt", "already here");
    if (GetParam().existingIsOld) {
      fs::last_write_time(scratch / "f.txt",
                          fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    }
    Options options;
    options.overwrite = GetParam().policy;
    Reader reader;
    ASSERT_TRUE(reader.Open("o.zip", options));
    const Status status = all ? reader.ExtractAll() : reader.Extract(0, "f.txt");
    EXPECT_EQ(status.result(), GetParam().expected) << status.ToString();
    const Bytes after = test::ReadFileBytes(scratch / "f.txt");
    EXPECT_EQ(std::string(after.begin(), after.end()), GetParam().contentAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, LibraryOverwrite,
    testing::Values(OverwriteCase{Overwrite::kReplace, Result::kOk, "from the archive"},
                    OverwriteCase{Overwrite::kSkip, Result::kOk, "already here"},
                    OverwriteCase{Overwrite::kFail, Result::kExists, "already here"},
                    OverwriteCase{Overwrite::kKeepNewer, Result::kOk, "already here"},
                    OverwriteCase{Overwrite::kKeepNewer, Result::kOk, "from the archive", true}));

// Corrupts the first stored byte of entry data in a one-entry archive of stored bytes.
void FlipFirstDataByte(const fs::path& archive, size_t nameLength) {
  Bytes bytes = test::ReadFileBytes(archive);
  // The data starts after the 30-byte local header, the name and the extra field, whose length is
  // at offset 28. For c.txt without an extra field that is byte 35.
  const size_t data = 30 + nameLength + test::Le16(bytes, 28);
  // Inverting all eight bits changes the byte whatever its value was.
  bytes[data] ^= 0xFF;
  test::WriteFileBytes(archive, bytes);
}

TEST(LibraryErrors, FailuresAreValuesWithMessages) {
  ScratchDir scratch;
  test::WriteFileText(scratch / "not.zip", std::string(100, 'x'));
  Reader reader;
  Status status = reader.Open("missing.zip");
  EXPECT_EQ(status.result(), Result::kNoFile);
  EXPECT_NE(status.message().find("cannot open the archive"), std::string::npos)
      << status.message();
  status = reader.Open("not.zip");
  EXPECT_EQ(status.result(), Result::kNoFile);
  EXPECT_NE(status.message().find("not a ZIP archive: no end record"), std::string::npos);
  Entry entry;
  EXPECT_EQ(reader.GetEntry(0, entry).result(), Result::kBadState);

  Writer writer;
  EXPECT_EQ(writer.AddFile("x", "x").result(), Result::kBadState);
  Options badLevel;
  badLevel.level = 13;
  EXPECT_EQ(writer.Create("w.zip", badLevel).result(), Result::kBadArguments);
  ASSERT_TRUE(writer.Create("w.zip"));
  status = writer.AddFile("gone", "no-such-file");
  EXPECT_EQ(status.result(), Result::kNoFile);
  EXPECT_NE(status.message().find("no-such-file"), std::string::npos) << status.message();
  EXPECT_EQ(writer.AddBytes("", {}).result(), Result::kBadArguments);
  // A name's length is a 16-bit field of the records.
  EXPECT_EQ(writer.AddBytes(std::string(65536, 'n'), {}).result(), Result::kBadArguments);
  Options stored;
  stored.level = 0;
  ASSERT_TRUE(writer.Close());  // the failed entries left the archive good
  Writer storing;
  ASSERT_TRUE(storing.Create("crc.zip", stored));
  const std::string text = "check me";
  ASSERT_TRUE(storing.AddBytes("c.txt", std::as_bytes(std::span(text))));
  ASSERT_TRUE(storing.Close());
  FlipFirstDataByte(scratch / "crc.zip", 5);
  Reader corrupt;
  ASSERT_TRUE(corrupt.Open("crc.zip"));
  status = corrupt.Test(0);
  EXPECT_EQ(status.result(), Result::kCodecFailed);
  const std::string words = "entry 0 (\"c.txt\"): CRC-32 mismatch: the data is damaged";
  EXPECT_EQ(status.message(), words);
  EXPECT_EQ(status.ToString(), "RESULT_CODEC_FAILED: " + words);
  // The same damage reads the same whichever way the entry is read.
  std::vector<std::byte> bytes;
  EXPECT_EQ(corrupt.ExtractToMemory(0, bytes).ToString(), status.ToString());
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(corrupt.Extract(0, "one.txt").ToString(), status.ToString());
  EXPECT_EQ(corrupt.ExtractAll("out").ToString(), status.ToString());
  EXPECT_EQ(corrupt.Test(1).result(), Result::kBadArguments);
}

TEST(LibraryProgress, TotalsEqualTheBytesProcessed) {
  ScratchDir scratch;
  const auto files = MakeTree(scratch / "tree");
  uint64_t expected = 0;
  for (const auto& [name, bytes] : files)
    expected += bytes.size();

  // The order matters: the first pass writes p.zip and the second reads it.
  for (const bool writing : {true, false}) {
    Progress last;
    uint64_t calls = 0;
    uint64_t previousDone = 0;
    bool monotonic = true;
    Options options;
    // The callback works on the locals of this pass by reference, so the counters start afresh for
    // the reader. Returning true lets the work go on.
    options.progress = [&](const Progress& progress) {
      ++calls;
      // Checked at every call: the overall count may not fall back, and neither count may exceed
      // its total at that moment.
      monotonic = monotonic && progress.bytesDone >= previousDone &&
                  progress.bytesDone <= progress.bytesTotal &&
                  progress.entryBytesDone <= progress.entryBytesTotal;
      previousDone = progress.bytesDone;
      last = progress;
      return true;
    };
    if (writing) {
      Writer writer;
      ASSERT_TRUE(writer.Create("p.zip", options));
      // With an empty prefix the root gets no entry of its own, so eight entries are expected
      // here, not the nine of the round trip.
      ASSERT_TRUE(writer.AddTree("", scratch / "tree"));
      ASSERT_TRUE(writer.Close());
    } else {
      Reader reader;
      ASSERT_TRUE(reader.Open("p.zip", options));
      ASSERT_TRUE(reader.ExtractAll("out"));
    }
    EXPECT_TRUE(monotonic) << (writing ? "writer" : "reader");
    // More calls than the five files means that progress is not reported just once for each file.
    EXPECT_GT(calls, files.size());
    EXPECT_EQ(last.bytesDone, expected);
    EXPECT_EQ(last.bytesTotal, expected);
    EXPECT_EQ(last.entryCount, 8u);  // three directories and five files
  }
}

TEST(LibraryProgress, CancellingLeavesNoArchiveAndKeepsTheOldOne) {
  ScratchDir scratch;
  fs::create_directories(scratch / "work");
  test::WriteFileText(scratch / "work/old.zip", "the user's file");
  const Bytes big = test::RandomBytes(1 << 20, 5);
  Options options;
  // Returning false cancels. The entry below has 1048576 bytes, so the limit of 100000 is passed
  // while it is being added.
  options.progress = [](const Progress& progress) { return progress.bytesDone < 100000; };
  Writer writer;
  ASSERT_TRUE(writer.Create(scratch / "work/old.zip", options));
  EXPECT_EQ(writer.AddBytes("big", AsBytes(big)).result(), Result::kCancelled);
  // Cancellation sticks: a later entry, even an empty one, and Close report it too, and the writer
  // cannot finish the archive any more.
  EXPECT_EQ(writer.AddBytes("more", {}).result(), Result::kCancelled);
  EXPECT_EQ(writer.Close().result(), Result::kCancelled);
  // Only the old file may remain, so the unfinished archive must have been written under another
  // name and removed.
  EXPECT_EQ(FilesBelow(scratch / "work"), std::vector<fs::path>{"old.zip"});
  const Bytes kept = test::ReadFileBytes(scratch / "work/old.zip");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's file");

  // A writer dropped without Close leaves nothing either.
  {
    Writer dropped;
    ASSERT_TRUE(dropped.Create(scratch / "work/new.zip"));
    ASSERT_TRUE(dropped.AddBytes("x", AsBytes(big)));
  }
  EXPECT_EQ(FilesBelow(scratch / "work"), std::vector<fs::path>{"old.zip"});
}

TEST(LibraryParallel, SameBytesAsOneJobAndCancellingLeavesNothing) {
  ScratchDir scratch;
  fs::create_directories(scratch / "in/sub");
  // A source is an entry name, a path and a directory flag, which can be left out for files.
  std::vector<Source> sources = {{"in/", scratch / "in", true}};
  for (int i = 0; i < 9; ++i) {
    const std::string name = "in/sub/f" + std::to_string(i);
    // Sizes repeat as 20000, 70000 and 120000 bytes, so jobs can finish out of order while the
    // archive must keep the order of the sources.
    test::WriteFileBytes(scratch / name, test::RandomBytes(20000 + 50000 * (i % 3), i));
    sources.push_back({name, scratch / name});
  }
  // Random bytes do not shrink: this entry's bytes pass what a job keeps in memory and go through
  // a temporary file, which must be gone afterwards.
  test::WriteFileBytes(scratch / "in/large", test::RandomBytes(3 << 20, 11));
  sources.push_back({"in/large", scratch / "in/large"});
  sources.push_back({"in/sub/", scratch / "in/sub", true});
  // The source that does not exist comes last on purpose: the checks below expect success from all
  // statuses but the last.
  sources.push_back({"in/missing", scratch / "in/missing"});
  fs::create_directories(scratch / "out");
  // Access times move on the first reading only: read once here, every run stores the same ones.
  for (const Source& source : sources) {
    if (!source.directory && fs::exists(source.path)) {
      test::ReadFileBytes(source.path);
    }
  }
  // The same sources go in by four routes. alone.zip uses no AddAll and serves as the reference
  // for the other three.
  for (const std::string archive : {"alone.zip", "one.zip", "three.zip", "fed.zip"}) {
    Writer writer;
    ASSERT_TRUE(writer.Create(scratch / "out" / archive));
    std::vector<Status> statuses;
    if (archive == "alone.zip") {  // each source on its own, straight into the archive
      for (const Source& source : sources) {
        if (source.directory) {
          statuses.push_back(writer.AddDirectory(source.name, source.path));
        } else {
          statuses.push_back(writer.AddFile(source.name, source.path));
        }
      }
    } else if (archive == "fed.zip") {  // handed over one at a time while the jobs work
      size_t given = 0;
      statuses = writer.AddAll(
          [&](Source& source) {
            // Returning false ends the feed. Until then each call fills in the next source and
            // counts it in given.
            if (given == sources.size()) return false;
            source = sources[given++];
            return true;
          },
          3);
    } else {
      statuses = writer.AddAll(sources, archive == "one.zip" ? 1 : 3);
    }
    // There is one status for every source, in the order of the sources, failed ones included; the
    // checks by position depend on it.
    ASSERT_EQ(statuses.size(), sources.size());
    for (size_t i = 0; i + 1 < statuses.size(); ++i)
      EXPECT_TRUE(statuses[i]) << archive << ": " << statuses[i].ToString();
    EXPECT_EQ(statuses.back().result(), Result::kNoFile);
    // A source that could not be read does not spoil the archive; the rest is finished as usual.
    ASSERT_TRUE(writer.Close());
  }
  const Bytes alone = test::ReadFileBytes(scratch / "out/alone.zip");
  EXPECT_EQ(test::ReadFileBytes(scratch / "out/one.zip"), alone);
  EXPECT_EQ(test::ReadFileBytes(scratch / "out/three.zip"), alone);
  EXPECT_EQ(test::ReadFileBytes(scratch / "out/fed.zip"), alone);
  // Besides the four archives nothing may be left, which covers the temporary file used for the
  // large entry.
  std::vector<fs::path> left = FilesBelow(scratch / "out");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"alone.zip", "fed.zip", "one.zip", "three.zip"}));
  fs::remove_all(scratch / "out");

  fs::create_directories(scratch / "out");
  Options options;
  // The sources hold well over 3 million bytes, so the limit of 150000 cancels the job long before
  // its end.
  options.progress = [](const Progress& progress) { return progress.bytesDone < 150000; };
  Writer writer;
  ASSERT_TRUE(writer.Create(scratch / "out/cancelled.zip", options));
  const std::vector<Status> statuses = writer.AddAll(sources, 3);
  // The last source does not exist, yet its status is kCancelled and not kNoFile, so the
  // cancellation also covers sources not reached.
  EXPECT_EQ(statuses.back().result(), Result::kCancelled);
  EXPECT_EQ(writer.Close().result(), Result::kCancelled);
  EXPECT_TRUE(FilesBelow(scratch / "out").empty());  // neither the archive nor a scratch file

  // A feed is not asked again once the job is cancelled.
  Writer fedWriter;
  ASSERT_TRUE(fedWriter.Create(scratch / "out/cancelled.zip", options));
  size_t given = 0;
  const std::vector<Status> fed = fedWriter.AddAll(
      [&](Source& source) {
        if (given == sources.size()) return false;
        source = sources[given++];
        return true;
      },
      3);
  // There are 13 sources. Had the feed been drained after the cancellation, given would have
  // reached that number.
  EXPECT_LT(given, sources.size());
  // With a feed, statuses exist for the sources handed over and no others, unlike the list above,
  // where every source gets one.
  EXPECT_EQ(fed.size(), given);
  EXPECT_EQ(fed.back().result(), Result::kCancelled);
  EXPECT_EQ(fedWriter.Close().result(), Result::kCancelled);
  EXPECT_TRUE(FilesBelow(scratch / "out").empty());
}

// By default an entry that deflate does not shrink is stored and, on POSIX, the mode word comes
// along; one job or four make the same bytes. With the options off, random data stays deflated and
// the entry says nothing of Unix.
TEST(LibraryRecords, ModesAndStoringFollowTheOptionsAtAnyNumberOfJobs) {
  ScratchDir scratch;
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "row " + std::to_string(i) + "\n";
  test::WriteFileText(scratch / "text.txt", text);
  test::WriteFileBytes(scratch / "random.bin", test::RandomBytes(200'000, 5));
  test::WriteFileBytes(scratch / "large.bin", test::RandomBytes(5 << 20, 6));
  fs::permissions(scratch / "random.bin", fs::perms::owner_all | fs::perms::group_read);
  const std::vector<Source> sources = {{"text.txt", scratch / "text.txt"},
                                       {"random.bin", scratch / "random.bin"},
                                       {"large.bin", scratch / "large.bin"}};
  struct Case {
    bool records;
    unsigned jobs;
  };
  std::map<bool, Bytes> firstBytes;
  for (const Case c : {Case{true, 1}, Case{true, 4}, Case{false, 1}, Case{false, 4}}) {
    SCOPED_TRACE(std::to_string(c.records) + " at -j " + std::to_string(c.jobs));
    const fs::path archive = scratch / ("out" + std::to_string(c.jobs) + ".zip");
    Options options;
    options.unixModes = options.owners = options.storeIncompressible = c.records;
    Writer writer;
    ASSERT_TRUE(writer.Create(archive, options));
    for (const Status& status : writer.AddAll(sources, c.jobs))
      ASSERT_TRUE(status) << status.ToString();
    ASSERT_TRUE(writer.Close());
    const Bytes bytes = test::ReadFileBytes(archive);
    if (!firstBytes.contains(c.records)) firstBytes[c.records] = bytes;
    EXPECT_EQ(bytes, firstBytes[c.records]);

    Reader reader;
    ASSERT_TRUE(reader.Open(archive));
    const uint16_t methods[] = {8, c.records ? uint16_t{0} : uint16_t{8},
                                c.records ? uint16_t{0} : uint16_t{8}};
    for (uint64_t i = 0; i < sources.size(); ++i) {
      Entry entry;
      ASSERT_TRUE(reader.GetEntry(i, entry));
      EXPECT_EQ(entry.method, methods[i]) << entry.name;
      if (c.records) {
        EXPECT_LE(entry.compressedSize, entry.size) << entry.name;
      }
      std::vector<std::byte> data;
      ASSERT_TRUE(reader.ExtractToMemory(i, data));
      EXPECT_EQ(data.size(), entry.size);
    }
    Entry random;
    ASSERT_TRUE(reader.GetEntry(1, random));
    if (c.records && test::kHasExecutePermission) {
      EXPECT_EQ(random.unixMode, 0100740u);
    }
  }
}

// The Writer takes a 1,000-byte name and a source (and an archive) whose path passes 260 bytes;
// the Reader gives the name back and extracts the entry under it.
TEST(LibraryLongNames, ThousandByteNamesAndLongPathsRoundTrip) {
  ScratchDir scratch;
  const fs::path folder = scratch / test::NestedName(400, 'f');
  fs::create_directories(folder);
  ASSERT_GT(folder.string().size(), 260u);
  const Bytes content = test::RandomBytes(5000, 23);
  test::WriteFileBytes(folder / "source.bin", content);
  const std::string fromFile = test::NestedName(1000, 'n');
  const std::string fromBytes = test::NestedName(1000, 'm');
  const std::string text = "held in memory";

  Writer writer;
  Status status = writer.Create(folder / "long.zip");
  ASSERT_TRUE(status) << status.ToString();
  status = writer.AddFile(fromFile, folder / "source.bin");
  EXPECT_TRUE(status) << status.ToString();
  status = writer.AddBytes(fromBytes, std::as_bytes(std::span(text)));
  EXPECT_TRUE(status) << status.ToString();
  status = writer.AddFile("short.bin", folder / "source.bin");  // the long path alone
  EXPECT_TRUE(status) << status.ToString();
  status = writer.Close();
  ASSERT_TRUE(status) << status.ToString();

  Reader reader;
  status = reader.Open(folder / "long.zip");
  ASSERT_TRUE(status) << status.ToString();
  const std::vector<std::pair<std::string, Bytes>> expected = {
      {fromFile, content}, {fromBytes, Bytes(text.begin(), text.end())}, {"short.bin", content}};
  ASSERT_EQ(reader.EntryCount(), expected.size());
  for (uint64_t i = 0; i < expected.size(); ++i) {
    Entry entry;
    status = reader.GetEntry(i, entry);
    ASSERT_TRUE(status) << status.ToString();
    EXPECT_EQ(entry.name, expected[i].first);
    EXPECT_EQ(entry.size, expected[i].second.size());
  }
  status = reader.ExtractAll("out");
  EXPECT_TRUE(status) << status.ToString();
  for (const auto& [name, bytes] : expected)
    EXPECT_EQ(test::ReadFileBytes(fs::path("out") / name), bytes) << name.size();
}

// Readers for other threads share the first reader's index: opening one reads no central header,
// and each still reaches every entry.
TEST(LibraryReader, ReadersThatShareAnIndexReadTheDirectoryOnce) {
  ScratchDir scratch;
  constexpr uint64_t kEntries = 2000;
  Writer writer;
  ASSERT_TRUE(writer.Create("many.zip"));
  for (uint64_t i = 0; i < kEntries; ++i) {
    const std::string text = "entry " + std::to_string(i);
    ASSERT_TRUE(writer.AddBytes("e" + std::to_string(i), std::as_bytes(std::span(text))));
  }
  ASSERT_TRUE(writer.Close());
  Reader first;
  ASSERT_TRUE(first.Open("many.zip"));

  namespace faults = platform::faults;
  faults::StartCounting();
  Reader second;
  const Status shared = first.ShareWith(second);
  const uint32_t reads = faults::CallCount(faults::Operation::kRead);
  faults::Disarm();
  ASSERT_TRUE(shared) << shared.ToString();
  EXPECT_LT(reads, 10u) << "a walk of the directory reads each of its " << kEntries << " headers";
  EXPECT_EQ(second.EntryCount(), kEntries);
  std::vector<std::byte> bytes;
  ASSERT_TRUE(second.ExtractToMemory(kEntries - 1, bytes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "entry 1999");
  EXPECT_EQ(first.ShareWith(second).result(), Result::kBadState) << "already open";

  // Another file put at the archive's name is not the one the index describes.
  Reader third;
  fs::rename("many.zip", "moved.zip");
  test::WriteFileText("many.zip", "not the archive");
  EXPECT_EQ(first.ShareWith(third).result(), Result::kNoFile);
}

// The four numbers joined with dots, as the version block and --version print them.
std::string JoinedVersion() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionPatch) + "." + std::to_string(kVersionTweak);
}

TEST(LibraryVersion, BuiltLibraryAndHeaderAgree) {
  EXPECT_EQ(kVersionString, JoinedVersion());
  EXPECT_EQ(LibraryVersion(), kVersionString);
}

}  // namespace
}  // namespace quorvex
