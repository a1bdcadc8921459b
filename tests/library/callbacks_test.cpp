// What a Reader's or Writer's own callbacks may do to it: every public call made from inside every
// callback (the progress callback of each call that has one, and AddAll's feed), and callbacks
// that throw. Close (or dropping the object) stops the running call with kCancelled and closes
// the object as it returns; every other call is refused with kBadState while the running call
// goes on; nothing thrown reaches the caller or ends the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex/quorvex.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// The calls a callback makes on the object whose call runs it. kMoveOut moves the object into a
// local that ends in the callback; kDestroy destroys the object itself.
enum class Inner {
  kClose,
  kMoveOut,
  kDestroy,
  kOpen,
  kShareWith,
  kGetEntry,
  kExtract,
  kExtractToMemory,
  kExtractAll,
  kTest,
  kCreate,
  kAddFile,
  kAddBytes,
  kAddSymlink,
  kAddDirectory,
  kAddTree,
  kAddAll,
};

bool Closes(Inner inner) {
  return inner == Inner::kClose || inner == Inner::kMoveOut || inner == Inner::kDestroy;
}

const std::string kEntryText(200000, 'r');  // several pieces, so several progress reports

// An archive of a directory and a file of several pieces, and a source folder to add.
void MakeInputs(const fs::path& root) {
  fs::create_directories(root / "in/tree");
  test::WriteFileBytes(root / "in/big.bin", test::RandomBytes(300000, 1));
  test::WriteFileText(root / "in/tree/t.txt", kEntryText);
  Writer writer;
  ASSERT_TRUE(writer.Create(root / "a.zip"));
  ASSERT_TRUE(writer.AddDirectory("d"));
  ASSERT_TRUE(writer.AddBytes("r.txt", std::as_bytes(std::span(kEntryText))));
  ASSERT_TRUE(writer.Close());
}

// ---------------------------------------------------------------------------------------------
// Reader

enum class ReaderJob { kTest, kExtractToMemory, kExtract, kExtractAll };

Status RunReaderJob(Reader& reader, ReaderJob job) {
  std::vector<std::byte> bytes;
  switch (job) {
    case ReaderJob::kTest:
      return reader.Test(1);
    case ReaderJob::kExtractToMemory:
      return reader.ExtractToMemory(1, bytes);
    case ReaderJob::kExtract:
      return reader.Extract(1, "one.txt");
    case ReaderJob::kExtractAll:
      return reader.ExtractAll("all");
  }
  return {};
}

// The inner call on `owned` (the reader whose call is running); ok for the closing calls.
Status CallReader(std::unique_ptr<Reader>& owned, Inner inner) {
  Reader& reader = *owned;
  Entry entry;
  std::vector<std::byte> bytes;
  Reader other;
  switch (inner) {
    case Inner::kClose:
      reader.Close();
      return {};
    case Inner::kMoveOut: {
      Reader taken = std::move(reader);
      return {};
    }
    case Inner::kDestroy:
      owned.reset();
      return {};
    case Inner::kOpen:
      return reader.Open("a.zip");
    case Inner::kShareWith:
      return reader.ShareWith(other);
    case Inner::kGetEntry:
      return reader.GetEntry(0, entry);
    case Inner::kExtract:
      return reader.Extract(1, "inner.txt");
    case Inner::kExtractToMemory:
      return reader.ExtractToMemory(1, bytes);
    case Inner::kExtractAll:
      return reader.ExtractAll("inner");
    case Inner::kTest:
      return reader.Test(1);
    default:
      break;
  }
  ADD_FAILURE() << "not a reader call";
  return {};
}

class ReaderCallbackCalls : public testing::TestWithParam<std::tuple<ReaderJob, Inner>> {};

TEST_P(ReaderCallbackCalls, CloseCancelsAndEverythingElseIsRefused) {
  const auto [job, inner] = GetParam();
  ScratchDir scratch;
  MakeInputs(scratch.path());
  auto owned = std::make_unique<Reader>();
  Reader* const reader = owned.get();  // for the job's call, which outlives a destroyed reader
  std::optional<Status> innerStatus;
  Options options;
  options.progress = [&](const Progress&) {
    if (!innerStatus) innerStatus = CallReader(owned, inner);
    return true;
  };
  ASSERT_TRUE(owned->Open("a.zip", options));
  const Status outer = RunReaderJob(*reader, job);
  ASSERT_TRUE(innerStatus.has_value());
  if (Closes(inner)) {
    EXPECT_EQ(outer.result(), Result::kCancelled) << outer.ToString();
    EXPECT_TRUE(innerStatus->ok());
    if (inner == Inner::kDestroy) return;
    EXPECT_EQ(owned->EntryCount(), 0u);
    EXPECT_EQ(owned->Test(1).result(), Result::kBadState);
    ASSERT_TRUE(owned->Open("a.zip"));  // closed, and usable again
  } else {
    EXPECT_TRUE(outer) << outer.ToString();
    EXPECT_EQ(innerStatus->result(), Result::kBadState) << innerStatus->ToString();
    EXPECT_EQ(innerStatus->message(), "called from inside the object's own callback");
  }
  EXPECT_TRUE(owned->Test(1));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallInEveryCallback, ReaderCallbackCalls,
    testing::Combine(testing::Values(ReaderJob::kTest, ReaderJob::kExtractToMemory,
                                     ReaderJob::kExtract, ReaderJob::kExtractAll),
                     testing::Values(Inner::kClose, Inner::kMoveOut, Inner::kDestroy, Inner::kOpen,
                                     Inner::kShareWith, Inner::kGetEntry, Inner::kExtract,
                                     Inner::kExtractToMemory, Inner::kExtractAll, Inner::kTest)));

// Other readers are free to use from inside a reader's callback, sharing included.
TEST(ReaderCallback, OtherReadersWorkInside) {
  ScratchDir scratch;
  MakeInputs(scratch.path());
  Reader other, shared;
  std::optional<Status> sharedTest;
  Options options;
  options.progress = [&](const Progress&) {
    if (!sharedTest) {
      EXPECT_TRUE(other.Open("a.zip"));
      EXPECT_TRUE(other.ShareWith(shared));
      sharedTest = shared.Test(1);
    }
    return true;
  };
  Reader running;
  ASSERT_TRUE(running.Open("a.zip", options));
  EXPECT_TRUE(running.Test(1));
  ASSERT_TRUE(sharedTest.has_value());
  EXPECT_TRUE(*sharedTest) << sharedTest->ToString();
}

// ---------------------------------------------------------------------------------------------
// Writer

enum class WriterJob {
  kAddFile,
  kAddBytes,
  kAddSymlink,
  kAddDirectory,
  kAddTree,
  kAddAllOneJob,
  kAddAllFourJobs,
  kAddAllFed,          // the feed's own call is the callback
  kAddAllFedProgress,  // a fed AddAll's progress callback
};

std::vector<Source> SourcesToAdd() {
  std::vector<Source> sources = {{"in/", "in", true}};
  for (int i = 0; i < 6; ++i)
    sources.push_back({"in/big" + std::to_string(i) + ".bin", "in/big.bin"});
  return sources;
}

// The job's statuses, and how many entries it adds when nothing stops it.
std::vector<Status> RunWriterJob(Writer& writer, WriterJob job, const Writer::SourceFeed& feed,
                                 size_t& entries) {
  const std::vector<Source> sources = SourcesToAdd();
  entries = 1;
  if (job >= WriterJob::kAddAllOneJob) entries = sources.size();
  switch (job) {
    case WriterJob::kAddFile:
      return {writer.AddFile("big.bin", "in/big.bin")};
    case WriterJob::kAddBytes:
      return {writer.AddBytes("r.txt", std::as_bytes(std::span(kEntryText)))};
    case WriterJob::kAddSymlink:
      return {writer.AddSymlink("link", "big.bin")};
    case WriterJob::kAddDirectory:
      return {writer.AddDirectory("dir")};
    case WriterJob::kAddTree:
      return {writer.AddTree("", "in/tree")};
    case WriterJob::kAddAllOneJob:
      return writer.AddAll(sources, 1);
    case WriterJob::kAddAllFourJobs:
      return writer.AddAll(sources, 4);
    case WriterJob::kAddAllFed:
    case WriterJob::kAddAllFedProgress:
      return writer.AddAll(feed, 4);
  }
  return {};
}

Status CallWriter(std::unique_ptr<Writer>& owned, Inner inner) {
  Writer& writer = *owned;
  const std::vector<Source> sources = SourcesToAdd();
  switch (inner) {
    case Inner::kClose: {
      const Status closed = writer.Close();  // the job stops: nothing is closed yet
      EXPECT_EQ(closed.result(), Result::kCancelled) << closed.ToString();
      return {};
    }
    case Inner::kMoveOut: {
      Writer taken = std::move(writer);
      return {};
    }
    case Inner::kDestroy:
      owned.reset();
      return {};
    case Inner::kCreate:
      return writer.Create("out/other.zip");
    case Inner::kAddFile:
      return writer.AddFile("inner", "in/big.bin");
    case Inner::kAddBytes:
      return writer.AddBytes("inner", {});
    case Inner::kAddSymlink:
      return writer.AddSymlink("inner", "x");
    case Inner::kAddDirectory:
      return writer.AddDirectory("inner");
    case Inner::kAddTree:
      return writer.AddTree("inner", "in/tree");
    case Inner::kAddAll: {
      const std::vector<Status> statuses = writer.AddAll(sources, 2);
      EXPECT_EQ(statuses.size(), sources.size());
      return statuses.empty() ? Status() : statuses.front();
    }
    default:
      break;
  }
  ADD_FAILURE() << "not a writer call";
  return {};
}

class WriterCallbackCalls : public testing::TestWithParam<std::tuple<WriterJob, Inner>> {};

TEST_P(WriterCallbackCalls, CloseCancelsAndEverythingElseIsRefused) {
  const auto [job, inner] = GetParam();
  ScratchDir scratch;
  MakeInputs(scratch.path());
  fs::create_directories("out");
  auto owned = std::make_unique<Writer>();
  Writer* const writer = owned.get();
  std::optional<Status> innerStatus;
  const auto callInner = [&] {
    if (!innerStatus) innerStatus = CallWriter(owned, inner);
  };
  Options options;
  if (job != WriterJob::kAddAllFed) {
    options.progress = [&](const Progress&) {
      callInner();
      return true;
    };
  }
  const std::vector<Source> sources = SourcesToAdd();
  size_t given = 0;
  const Writer::SourceFeed feed = [&](Source& source) {
    if (given == sources.size()) return false;
    if (job == WriterJob::kAddAllFed && given == 1) callInner();
    source = sources[given++];
    return true;
  };
  ASSERT_TRUE(owned->Create("out/w.zip", options));
  size_t entries = 0;
  const std::vector<Status> statuses = RunWriterJob(*writer, job, feed, entries);
  ASSERT_TRUE(innerStatus.has_value());
  ASSERT_FALSE(statuses.empty());
  if (Closes(inner)) {
    EXPECT_TRUE(innerStatus->ok());
    // Closed from the feed, the job may have placed every source it was given.
    if (job != WriterJob::kAddAllFed) {
      EXPECT_EQ(statuses.back().result(), Result::kCancelled) << statuses.back().ToString();
    }
    for (const Status& status : statuses) {
      EXPECT_TRUE(status.ok() || status.result() == Result::kCancelled) << status.ToString();
    }
    EXPECT_TRUE(fs::is_empty("out"));  // neither the archive nor a scratch file
    if (inner == Inner::kDestroy) return;
    EXPECT_EQ(owned->Close().result(), Result::kBadState);  // already abandoned
    EXPECT_TRUE(owned->Create("out/w.zip"));                // and usable again
    EXPECT_TRUE(owned->Close());
    return;
  }
  EXPECT_EQ(innerStatus->result(), Result::kBadState) << innerStatus->ToString();
  EXPECT_EQ(statuses.size(), entries);
  for (const Status& status : statuses)
    EXPECT_TRUE(status) << status.ToString();
  const Status closed = owned->Close();
  ASSERT_TRUE(closed) << closed.ToString();
  Reader reader;
  ASSERT_TRUE(reader.Open("out/w.zip"));
  EXPECT_EQ(reader.EntryCount(), entries);  // nothing of the refused calls
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallInEveryCallback, WriterCallbackCalls,
    testing::Combine(testing::Values(WriterJob::kAddFile, WriterJob::kAddBytes,
                                     WriterJob::kAddSymlink, WriterJob::kAddDirectory,
                                     WriterJob::kAddTree, WriterJob::kAddAllOneJob,
                                     WriterJob::kAddAllFourJobs, WriterJob::kAddAllFed,
                                     WriterJob::kAddAllFedProgress),
                     testing::Values(Inner::kClose, Inner::kMoveOut, Inner::kDestroy,
                                     Inner::kCreate, Inner::kAddFile, Inner::kAddBytes,
                                     Inner::kAddSymlink, Inner::kAddDirectory, Inner::kAddTree,
                                     Inner::kAddAll)));

// ---------------------------------------------------------------------------------------------
// Callbacks that throw: on the calling thread and on AddAll's working threads, from the progress
// callback and from the feed. The job is cancelled, says why, and leaves nothing behind.

TEST(ThrowingCallback, CancelsTheJobOnEveryThread) {
  ScratchDir scratch;
  MakeInputs(scratch.path());
  fs::create_directories("out");
  const auto expectThrewCancel = [](const Status& status, const std::string& what) {
    EXPECT_EQ(status.result(), Result::kCancelled) << what << ": " << status.ToString();
    EXPECT_EQ(status.message(), "cancelled: a callback threw an exception") << what;
  };
  Options throwing;
  throwing.progress = [](const Progress&) -> bool { throw std::runtime_error("from the GUI"); };
  for (const ReaderJob job : {ReaderJob::kTest, ReaderJob::kExtractToMemory, ReaderJob::kExtract,
                              ReaderJob::kExtractAll}) {
    Reader reader;
    ASSERT_TRUE(reader.Open("a.zip", throwing));
    expectThrewCancel(RunReaderJob(reader, job), "reader job " + std::to_string(int(job)));
    EXPECT_EQ(reader.EntryCount(), 2u);  // still open
  }
  for (const WriterJob job :
       {WriterJob::kAddFile, WriterJob::kAddBytes, WriterJob::kAddSymlink, WriterJob::kAddDirectory,
        WriterJob::kAddTree, WriterJob::kAddAllOneJob, WriterJob::kAddAllFourJobs,
        WriterJob::kAddAllFed, WriterJob::kAddAllFedProgress}) {
    const std::string what = "writer job " + std::to_string(int(job));
    const std::vector<Source> sources = SourcesToAdd();
    size_t given = 0;
    const Writer::SourceFeed feed = [&](Source& source) {
      if (given == 2) throw std::bad_alloc();  // on whichever job asks for the third source
      source = sources[given++];
      return true;
    };
    Writer writer;
    ASSERT_TRUE(writer.Create("out/w.zip", job == WriterJob::kAddAllFed ? Options{} : throwing));
    size_t entries = 0;
    const std::vector<Status> statuses = RunWriterJob(writer, job, feed, entries);
    ASSERT_FALSE(statuses.empty()) << what;
    // Sources already in the archive when a feed throws keep their success; the job is
    // abandoned all the same.
    if (job != WriterJob::kAddAllFed) expectThrewCancel(statuses.back(), what);
    expectThrewCancel(writer.Close(), what);
    EXPECT_TRUE(fs::is_empty("out")) << what;
  }
}

}  // namespace
}  // namespace quorvex
