// Archives written at positions that are not a file: a caller's buffer of fixed size and a
// caller's RandomAccessOutput. Both get a file's layout, so they hold the very bytes a file gets;
// a buffer that is too small fails cleanly and is never written past.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "quorvex/quorvex.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;

std::vector<std::byte> AsBytes(const Bytes& bytes) {
  std::vector<std::byte> out(bytes.size());
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](uint8_t b) { return std::byte{b}; });
  return out;
}

// Keeps what is written where it is written, and what Finish said.
class KeepingOutput : public RandomAccessOutput {
 public:
  bool WriteAt(uint64_t offset, std::span<const std::byte> bytes) override {
    ++writes;
    if (offset > taken.size() || offset + bytes.size() > refuseFrom) return false;
    if (offset + bytes.size() > taken.size()) taken.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), taken.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  bool Finish(uint64_t size) override {
    finishedAt = size;
    return true;
  }
  std::vector<std::byte> taken;
  uint64_t refuseFrom = UINT64_MAX;
  size_t writes = 0;
  std::optional<uint64_t> finishedAt;
};

// Times clamped, so that entries of bytes (which take the clock's time) come out the same in
// every archive of one test.
Options Fixed(unsigned jobs) {
  Options options;
  options.jobs = jobs;
  options.latestTime = std::chrono::system_clock::time_point(std::chrono::seconds(1600000000));
  return options;
}

// Text that deflates; random bytes that do not (stored in the end, their entry written again);
// an entry large enough to go in chunks; an empty file, a folder and a link.
void WriteSources(const fs::path& folder) {
  fs::create_directories(folder / "tree/sub");
  Bytes text;
  for (int i = 0; i < 3 << 20; ++i)
    text.push_back(static_cast<uint8_t>('a' + (i * 7 + i / 1000) % 23));
  test::WriteFileBytes(folder / "tree/large.txt", text);
  test::WriteFileBytes(folder / "tree/noise.bin", test::RandomBytes(200000, 4));
  test::WriteFileBytes(folder / "tree/sub/empty", {});
}

// The same entries into any writer: added one at a time, or (jobs > 1) by AddAll's jobs, which
// prepare entries apart and append them in turn.
Status AddSources(Writer& writer, const fs::path& folder, unsigned jobs) {
  const std::string text = "short text, short text, short text";
  if (Status s = writer.AddBytes("bytes.txt", std::as_bytes(std::span(text))); !s) return s;
  if (Status s = writer.AddSymlink("link", "bytes.txt"); !s) return s;
  if (jobs <= 1) return writer.AddTree("tree", folder / "tree");
  const std::vector<Source> sources = {{"large.txt", folder / "tree/large.txt"},
                                       {"noise.bin", folder / "tree/noise.bin"},
                                       {"sub/", folder / "tree/sub", true},
                                       {"sub/empty", folder / "tree/sub/empty"}};
  for (const Status& s : writer.AddAll(sources, jobs))
    if (!s) return s;
  return {};
}

class PositionedOutputs : public testing::TestWithParam<unsigned> {};

TEST_P(PositionedOutputs, HoldTheBytesAFileHolds) {
  const unsigned jobs = GetParam();
  ScratchDir scratch;
  WriteSources(scratch.path());
  Writer toFile;
  ASSERT_TRUE(toFile.Create(scratch / "a.zip", Fixed(jobs)));
  ASSERT_TRUE(AddSources(toFile, scratch.path(), jobs));
  ASSERT_TRUE(toFile.Close());
  const std::vector<std::byte> file = AsBytes(test::ReadFileBytes(scratch / "a.zip"));

  std::vector<std::byte> room(file.size() + 1000, std::byte{0xEE});
  size_t size = 0;
  Writer toRoom;
  ASSERT_TRUE(toRoom.Create(room, size, Fixed(jobs)));
  ASSERT_TRUE(AddSources(toRoom, scratch.path(), jobs));
  EXPECT_EQ(size, 0u) << "set only by Close";
  ASSERT_TRUE(toRoom.Close());
  ASSERT_EQ(size, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), room.begin()));

  auto output = std::make_shared<KeepingOutput>();
  Writer toOutput;
  ASSERT_TRUE(toOutput.Create(output, Fixed(jobs)));
  ASSERT_TRUE(AddSources(toOutput, scratch.path(), jobs));
  ASSERT_TRUE(toOutput.Close());
  ASSERT_EQ(output->finishedAt, file.size());
  output->taken.resize(file.size());  // a stored entry written again may have left bytes past it
  EXPECT_EQ(output->taken, file);
  EXPECT_LT(output->writes, 40u) << "small pieces are gathered";

  Reader reader;
  ASSERT_TRUE(reader.Open(std::span<const std::byte>(room).first(size)));
  ASSERT_EQ(reader.EntryCount(), jobs > 1 ? 6u : 7u);  // AddTree adds the folder too
  for (uint64_t i = 0; i < reader.EntryCount(); ++i)
    EXPECT_TRUE(reader.Test(i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Jobs, PositionedOutputs, testing::Values(1u, 4u));

// An entry whose source fails half way is taken back: the archive ends before it, in a room and
// an output as in a file, whatever of it had gone out.
TEST(PositionedOutputs, EntryTakenBackIsNoPartOfTheArchive) {
  ScratchDir scratch;
  WriteSources(scratch.path());
  const auto build = [&](Writer& writer) {
    const std::string text = "kept";
    ASSERT_TRUE(writer.AddBytes("kept.txt", std::as_bytes(std::span(text))));
    // Its sixth read of six: most of its data is out when it fails.
    platform::faults::Arm(platform::faults::Operation::kRead, 6);
    EXPECT_EQ(writer.AddFile("large.txt", scratch / "tree/large.txt").result(), Result::kNoFile);
    platform::faults::Disarm();
    ASSERT_TRUE(writer.Close());
  };
  Writer toFile;
  ASSERT_TRUE(toFile.Create(scratch / "a.zip", Fixed(1)));
  build(toFile);
  const std::vector<std::byte> file = AsBytes(test::ReadFileBytes(scratch / "a.zip"));
  std::vector<std::byte> room(4 << 20);
  size_t size = 0;
  Writer toRoom;
  ASSERT_TRUE(toRoom.Create(room, size, Fixed(1)));
  build(toRoom);
  auto output = std::make_shared<KeepingOutput>();
  Writer toOutput;
  ASSERT_TRUE(toOutput.Create(output, Fixed(1)));
  build(toOutput);
  ASSERT_EQ(size, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), room.begin()));
  ASSERT_EQ(output->finishedAt, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), output->taken.begin()));
}

// Entries copied raw from an archive file move through the data path into an output that is no
// file: into a room or an output the same bytes as into a file, and into a sink a readable
// archive (its copy once ended the program).
TEST(PositionedOutputs, CopiedEntriesGoIntoEveryOutput) {
  ScratchDir scratch;
  WriteSources(scratch.path());
  Writer source;
  ASSERT_TRUE(source.Create(scratch / "a.zip", Fixed(1)));
  ASSERT_TRUE(AddSources(source, scratch.path(), 1));
  ASSERT_TRUE(source.Close());
  Reader reader;
  ASSERT_TRUE(reader.Open(scratch / "a.zip"));
  const auto copyAll = [&](Writer& writer) {
    for (uint64_t i = 0; i < reader.EntryCount(); ++i)
      ASSERT_TRUE(writer.CopyEntry(reader, i)) << i;
    ASSERT_TRUE(writer.Close());
  };
  Writer toFile;
  ASSERT_TRUE(toFile.Create(scratch / "copy.zip", Fixed(1)));
  copyAll(toFile);
  const std::vector<std::byte> file = AsBytes(test::ReadFileBytes(scratch / "copy.zip"));
  std::vector<std::byte> room(4 << 20);
  size_t size = 0;
  Writer toRoom;
  ASSERT_TRUE(toRoom.Create(room, size, Fixed(1)));
  copyAll(toRoom);
  ASSERT_EQ(size, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), room.begin()));

  struct KeepingSink : OutputSink {
    bool Write(std::span<const std::byte> bytes) override {
      taken.insert(taken.end(), bytes.begin(), bytes.end());
      return true;
    }
    std::vector<std::byte> taken;
  };
  auto sink = std::make_shared<KeepingSink>();
  Writer toSink;
  ASSERT_TRUE(toSink.Create(sink, Fixed(1)));
  copyAll(toSink);
  Reader copied;
  ASSERT_TRUE(copied.Open(std::span<const std::byte>(sink->taken)));
  ASSERT_EQ(copied.EntryCount(), reader.EntryCount());
  for (uint64_t i = 0; i < copied.EntryCount(); ++i)
    EXPECT_TRUE(copied.Test(i)) << i;
}

// A room too small by a byte, or by far: the call that runs out of room fails with the room's
// size named, the size stays unset, and not a byte past the room changes.
TEST(PositionedOutputs, TooSmallRoomFailsCleanly) {
  ScratchDir scratch;
  WriteSources(scratch.path());
  Writer toFile;
  ASSERT_TRUE(toFile.Create(scratch / "a.zip", Fixed(1)));
  ASSERT_TRUE(AddSources(toFile, scratch.path(), 1));
  ASSERT_TRUE(toFile.Close());
  const size_t needed = fs::file_size(scratch / "a.zip");
  for (const size_t roomSize : {needed - 1, size_t{100}, size_t{0}}) {
    constexpr size_t kGuard = 4096;
    std::vector<std::byte> memory(roomSize + kGuard, std::byte{0xEE});
    size_t size = 12345;
    Writer writer;
    ASSERT_TRUE(writer.Create(std::span(memory).first(roomSize), size, Fixed(1)));
    const Status added = AddSources(writer, scratch.path(), 1);
    const Status closed = writer.Close();
    const Status& failed = added ? closed : added;
    EXPECT_EQ(failed.result(), Result::kWriteFailed) << roomSize << ": " << failed.ToString();
    EXPECT_NE(failed.message().find("the archive does not fit in its buffer of " +
                                    std::to_string(roomSize) + " bytes"),
              std::string::npos)
        << failed.message();
    EXPECT_FALSE(closed) << roomSize;
    EXPECT_EQ(size, 12345u) << roomSize;
    EXPECT_TRUE(std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(roomSize), memory.end(),
                            [](std::byte b) { return b == std::byte{0xEE}; }))
        << roomSize << ": written past the room";
  }
}

TEST(PositionedOutputs, OutputThatRefusesFailsTheWriter) {
  ScratchDir scratch;
  WriteSources(scratch.path());
  auto output = std::make_shared<KeepingOutput>();
  output->refuseFrom = 5000;
  Writer writer;
  ASSERT_TRUE(writer.Create(output, Fixed(1)));
  const Status added = AddSources(writer, scratch.path(), 1);
  const Status closed = writer.Close();
  EXPECT_EQ((added ? closed : added).result(), Result::kWriteFailed);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(output->finishedAt);
  EXPECT_EQ(Writer().Create(std::shared_ptr<RandomAccessOutput>()).result(), Result::kBadArguments);
}

}  // namespace
}  // namespace quorvex
