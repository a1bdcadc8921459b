// Writer::AddAll: entries compressed on several threads, written in their order.
//
// Each working thread adds its files to a writer of its own whose output is a scratch file beside
// the archive. A local header and the data after it do not depend on where they lie, so the
// calling thread copies each entry's bytes from the scratch file into the archive, in source
// order, and records the entry at its own position: the archive is the same bytes as one thread
// would write. A scratch file is replaced once it passes kScratchRollover bytes and removed when
// its last entry has been copied; threads run at most kWindowPerJob entries per job ahead of the
// copying, so the scratch files stay small too.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "library/conversions.h"
#include "library/writer_state.h"
#include "platform/file.h"
#include "writer/archive_writer.h"

namespace quorvex {
namespace {

constexpr uint64_t kScratchRollover = 64u << 20;
constexpr size_t kWindowPerJob = 4;

// A writer onto a scratch file beside the archive. It is never closed: its temporary file goes
// with it, once the last entry in it has been copied.
struct ScratchFile {
  ArchiveWriter writer;
};

// What a thread made of one source.
struct Prepared {
  bool ready = false;
  ResultCode code = RESULT_OK;
  EntryHeader header;
  std::shared_ptr<ScratchFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

class ParallelAdd {
 public:
  ParallelAdd(Writer& writer, Writer::State& state, std::span<const Source> sources)
      : writer_(writer), state_(state), sources_(sources), prepared_(sources.size()) {}

  std::vector<Status> Run(unsigned jobs) {
    window_ = std::max<size_t>(jobs * kWindowPerJob, 2);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        threads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked; the calling thread copies either way
      }
    }
    if (threads.empty()) {
      // Not even one thread: the calling thread works alone, one source at a time.
      std::vector<Status> statuses;
      for (const Source& source : sources_)
        statuses.push_back(AddOne(source));
      return statuses;
    }
    std::vector<Status> statuses = CopyInOrder();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads)
      thread.join();
    return statuses;
  }

 private:
  Status AddOne(const Source& source) { return WriterAccess::AddSource(writer_, state_, source); }

  // Directories and links are quick: the calling thread adds them in their turn.
  static bool OnCallingThread(const Source& source) { return source.directory || source.symlink; }

  bool OpenScratch(std::shared_ptr<ScratchFile>& scratch) {
    scratch = std::make_shared<ScratchFile>();
    if (CreateOutput(scratch->writer, library::InternalPath(state_.target)) == RESULT_OK) {
      return true;
    }
    scratch.reset();
    return false;
  }

  void Work() {
    std::shared_ptr<ScratchFile> scratch;
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || next_ < copied_ + window_; });
        if (stopping_ || next_ >= sources_.size()) return;
        index = next_++;
      }
      Prepared result;
      const Source& source = sources_[index];
      if (!OnCallingThread(source)) {
        if ((!scratch || WritePosition(scratch->writer) > kScratchRollover ||
             scratch->writer.stickyError != RESULT_OK || scratch->writer.output.Failed()) &&
            !OpenScratch(scratch)) {
          result.code = RESULT_NO_FILE;
        } else {
          ArchiveWriter& writer = scratch->writer;
          const uint64_t start = WritePosition(writer);
          const EntryOptions options = WriterAccess::EntryOptionsFor(
              state_, source.name, WriterAccess::SizeOf(state_, source.path), &progressMutex_);
          result.code = AddEntry(
              writer, library::InternalName(source.name).c_str(),
              library::InternalPath(WriterAccess::Resolve(state_, source.path)).c_str(), options);
          if (result.code == RESULT_OK) {
            result.header = writer.entries.back();
            result.file = scratch;
            result.offset = start;
            result.length = WritePosition(writer) - start;
          }
          // The scratch writer is never closed: its entries are recorded by the archive.
          writer.entries.clear();
        }
      }
      {
        std::lock_guard lock(mutex_);
        result.ready = true;
        prepared_[index] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  std::vector<Status> CopyInOrder() {
    std::vector<Status> statuses;
    std::optional<platform::File> reader;
    for (size_t index = 0; index < sources_.size(); ++index) {
      Prepared result;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return prepared_[index].ready; });
        result = std::move(prepared_[index]);
        prepared_[index] = Prepared{};
      }
      const Source& source = sources_[index];
      if (state_.cancelled) {
        statuses.push_back(Status(Result::kCancelled, "cancelled"));
      } else if (OnCallingThread(source)) {
        std::lock_guard progress(progressMutex_);  // it reports progress, as the threads do
        statuses.push_back(AddOne(source));
      } else if (result.code != RESULT_OK) {
        statuses.push_back(WriterAccess::Failure(state_, result.code, source));
      } else {
        // Opened afresh for every entry: a reading buffer filled earlier may hold bytes the
        // thread has rewritten since (a provisional header).
        reader.reset();
        reader = platform::File::OpenForReading(result.file->writer.output.TemporaryPath());
        const ResultCode code = reader ? AppendWrittenEntry(*state_.writer, result.header, *reader,
                                                            result.offset, result.length)
                                       : RESULT_NO_FILE;
        statuses.push_back(WriterAccess::Finish(state_, code, source.name));
      }
      {
        std::lock_guard progress(progressMutex_);
        ++state_.jobIndex;
      }
      {
        std::lock_guard lock(mutex_);
        copied_ = index + 1;
      }
      changed_.notify_all();
    }
    reader.reset();
    return statuses;
  }

  Writer& writer_;
  Writer::State& state_;
  std::span<const Source> sources_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Prepared> prepared_;
  size_t next_ = 0;    // the next source a thread takes
  size_t copied_ = 0;  // sources the calling thread is done with
  size_t window_ = 2;
  bool stopping_ = false;
  std::mutex progressMutex_;  // one progress call at a time
};

}  // namespace

std::vector<Status> Writer::AddAll(std::span<const Source> sources, unsigned jobs) {
  if (!state_ || !state_->writer) {
    return std::vector<Status>(sources.size(),
                               Status(Result::kBadState, "no archive is being written"));
  }
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  WriterAccess::BeginJob(*state_, sources);
  std::vector<Status> statuses;
  if (jobs == 1) {
    for (const Source& source : sources) {
      statuses.push_back(state_->cancelled  ? Status(Result::kCancelled, "cancelled")
                         : source.directory ? WriterAccess::AddDirectory(*state_, source)
                                            : WriterAccess::AddFile(*state_, source));
      ++state_->jobIndex;
    }
  } else {
    statuses = ParallelAdd(*this, *state_, sources).Run(jobs);
  }
  WriterAccess::EndJob(*state_);
  return statuses;
}

}  // namespace quorvex
