// Writer::AddAll: entries made on several threads, written in their order.
//
// Each job adds its sources to a writer of its own whose output stays in memory: a local header
// and the data after it do not depend on where they lie, so the calling thread appends each
// entry's bytes to the archive in source order and records the entry at its own position. The
// archive is the same bytes as adding the sources one at a time gives. With one job the calling
// thread does both steps itself; the header is still rewritten in memory rather than in the file.
//
// Memory stays bounded: an entry keeps at most kEntryMemoryLimit bytes in memory (past that its
// bytes move to a temporary file beside the archive, removed once copied); jobs take no new
// source while the finished entries waiting for the copy hold kPendingMemoryBudget bytes or more,
// or run more than kAheadPerJob sources per job ahead of it.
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

// An entry's bytes in memory before they move to a temporary file: most entries fit, so they
// cost no file of their own, and those that do not are few and long, where a copy costs little
// beside their compression.
constexpr size_t kEntryMemoryLimit = size_t{1} << 20;
// Bytes of finished entries waiting for the calling thread, all jobs together. Enough that a
// long entry at the head of the order does not hold the other jobs up.
constexpr size_t kPendingMemoryBudget = size_t{4} << 20;
// Sources a job may be ahead of the copying (a bound on waiting slots of entries without data).
constexpr size_t kAheadPerJob = 128;
// Buffers of finished entries go back to the jobs when no larger than this, at most two per job:
// most entries then need no allocation of their own, and a rare long one is not kept.
constexpr size_t kRecycledCapacity = size_t{256} << 10;

Status Cancelled() {
  return Status(Result::kCancelled, "cancelled");
}

// What a job made of one source.
struct Prepared {
  bool ready = false;
  Status status;  // a failure is final; a success is counted once the entry is in the archive
  EntryHeader header;
  ArchiveOutput::Written written;
  size_t heldMemory = 0;  // what `written` holds in memory, counted against the budget
};

class ParallelAdd {
 public:
  ParallelAdd(Writer::State& state, std::span<const Source> sources)
      : state_(state),
        sources_(sources),
        target_(state.writer->output.Target()),
        archive_(state.writer->output.Identity()),
        replaced_(platform::GetFileIdentity(target_)) {}

  std::vector<Status> Run(unsigned jobs) {
    jobs_ = jobs;
    window_ = std::max<size_t>(size_t{jobs} * kAheadPerJob, 2);
    std::vector<std::thread> threads;
    if (jobs > 1) {
      slots_.resize(window_);
      for (unsigned i = 0; i < jobs; ++i) {
        try {
          threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
          break;  // fewer threads than asked; the calling thread copies either way
        }
      }
    }
    if (threads.empty()) return RunAlone();
    std::vector<Status> statuses = CopyInOrder();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    roomFreed_.notify_all();
    for (std::thread& thread : threads)
      thread.join();
    return statuses;
  }

 private:
  std::unique_ptr<ArchiveWriter> NewJobWriter() const {
    auto writer = std::make_unique<ArchiveWriter>();
    writer->output.CreateInMemory(target_, archive_, replaced_, kEntryMemoryLimit);
    return writer;
  }

  // Adds source `index` to a job's writer and takes its bytes out again.
  Prepared Prepare(std::unique_ptr<ArchiveWriter>& writer, size_t index,
                   std::vector<uint8_t> recycled) {
    // A writer that failed in a way it cannot undo takes no more entries: start a fresh one.
    if (!writer || writer->stickyError != RESULT_OK) writer = NewJobWriter();
    const Source& source = sources_[index];
    Prepared prepared;
    prepared.status = WriterAccess::AddSourceTo(state_, *writer, source, &progressMutex_);
    ArchiveOutput::Written written;
    const bool taken = writer->output.TakeWritten(written, std::move(recycled));
    if (prepared.status && !taken) {
      prepared.status = WriterAccess::Finish(state_, RESULT_WRITE_FAILED, source.name);
    } else if (prepared.status) {
      prepared.header = writer->entries.back();
      prepared.written = std::move(written);
      prepared.heldMemory = prepared.written.bytes.capacity();
    } else if (!written.spilledPath.empty()) {
      platform::RemoveFile(written.spilledPath);
    }
    writer->entries.clear();  // the job's writer is never closed: the archive records its entries
    return prepared;
  }

  // Appends a prepared entry to the archive (calling thread only).
  Status Place(Prepared& prepared, const Source& source) {
    ArchiveOutput::Written& written = prepared.written;
    Status status = prepared.status;
    if (state_.cancelled) {
      status = Cancelled();
    } else if (status && written.spilledPath.empty()) {
      const ResultCode code =
          AppendWrittenEntry(*state_.writer, prepared.header,
                             std::span<const uint8_t>(written.bytes.data(), written.length));
      status = WriterAccess::Finish(state_, code, source.name);
    } else if (status) {
      std::optional<platform::File> file = platform::File::OpenForReading(written.spilledPath);
      const ResultCode code =
          file ? AppendWrittenEntry(*state_.writer, prepared.header, *file, 0, written.length)
               : RESULT_NO_FILE;
      status = WriterAccess::Finish(state_, code, source.name);
    }
    if (!written.spilledPath.empty()) platform::RemoveFile(written.spilledPath);
    return status;
  }

  void CountDone() {
    std::lock_guard progress(progressMutex_);
    ++state_.jobIndex;
  }

  std::vector<Status> RunAlone() {
    std::vector<Status> statuses;
    statuses.reserve(sources_.size());
    std::unique_ptr<ArchiveWriter> writer;
    std::vector<uint8_t> recycled;
    for (size_t index = 0; index < sources_.size(); ++index) {
      if (state_.cancelled) {
        statuses.push_back(Cancelled());
      } else {
        Prepared prepared = Prepare(writer, index, std::move(recycled));
        statuses.push_back(Place(prepared, sources_[index]));
        recycled = std::move(prepared.written.bytes);
      }
      CountDone();
    }
    return statuses;
  }

  void Work() {
    std::unique_ptr<ArchiveWriter> writer;
    for (;;) {
      size_t index = 0;
      std::vector<uint8_t> recycled;
      {
        std::unique_lock lock(mutex_);
        const auto mayTake = [&] {
          return stopping_ || next_ >= sources_.size() ||
                 (next_ < copied_ + window_ && pendingMemory_ < kPendingMemoryBudget);
        };
        if (!mayTake()) {
          ++jobsWaiting_;
          roomFreed_.wait(lock, mayTake);
          --jobsWaiting_;
        }
        if (stopping_ || next_ >= sources_.size()) return;
        index = next_++;
        if (!spareBuffers_.empty()) {
          recycled = std::move(spareBuffers_.back());
          spareBuffers_.pop_back();
        }
      }
      Prepared prepared;
      if (state_.cancelled) {
        prepared.status = Cancelled();
      } else {
        prepared = Prepare(writer, index, std::move(recycled));
      }
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        pendingMemory_ += prepared.heldMemory;
        prepared.ready = true;
        slots_[index % window_] = std::move(prepared);
        wake = index == copierWaitsFor_;
      }
      if (wake) entryReady_.notify_one();
    }
  }

  std::vector<Status> CopyInOrder() {
    std::vector<Status> statuses;
    statuses.reserve(sources_.size());
    for (size_t index = 0; index < sources_.size(); ++index) {
      Prepared prepared;
      {
        std::unique_lock lock(mutex_);
        Prepared& slot = slots_[index % window_];
        if (!slot.ready) {
          copierWaitsFor_ = index;
          entryReady_.wait(lock, [&] { return slot.ready; });
          copierWaitsFor_ = kNobody;
        }
        prepared = std::move(slot);
        slot = Prepared{};
      }
      statuses.push_back(Place(prepared, sources_[index]));
      CountDone();
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        pendingMemory_ -= prepared.heldMemory;
        copied_ = index + 1;
        if (prepared.heldMemory > 0 && prepared.heldMemory <= kRecycledCapacity &&
            spareBuffers_.size() < size_t{jobs_} * 2) {
          spareBuffers_.push_back(std::move(prepared.written.bytes));
        }
        wake = jobsWaiting_ > 0;
      }
      if (wake) roomFreed_.notify_all();
    }
    return statuses;
  }

  Writer::State& state_;
  std::span<const Source> sources_;
  // The jobs' copies of what they need of the archive's output, which the calling thread writes.
  const std::u16string target_;
  const std::optional<platform::FileIdentity> archive_;  // the archive's temporary file
  // The file the archive will replace, as the job began: no source may be either.
  const std::optional<platform::FileIdentity> replaced_;
  std::mutex mutex_;
  std::condition_variable entryReady_;  // a job finished a source (the calling thread waits)
  std::condition_variable roomFreed_;   // the calling thread copied one (jobs wait)
  std::vector<Prepared> slots_;         // source i waits in slot i % window_
  std::vector<std::vector<uint8_t>> spareBuffers_;
  size_t next_ = 0;    // the next source a job takes
  size_t copied_ = 0;  // sources the calling thread is done with
  size_t window_ = 2;
  unsigned jobs_ = 1;
  size_t pendingMemory_ = 0;
  static constexpr size_t kNobody = ~size_t{0};
  size_t copierWaitsFor_ = kNobody;  // the source the calling thread waits for, if it waits
  unsigned jobsWaiting_ = 0;         // jobs waiting for room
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
  std::vector<Status> statuses = ParallelAdd(*state_, sources).Run(jobs);
  WriterAccess::EndJob(*state_);
  return statuses;
}

}  // namespace quorvex
