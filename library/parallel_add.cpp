// Writer::AddAll: entries made on several threads, written in their order.
//
// Each job adds its sources to a writer of its own whose output stays in memory: a local header
// and the data after it do not depend on where they lie, so the entries' bytes are appended to the
// archive in source order and each entry is recorded at its own position. The archive is the same
// bytes as adding the sources one at a time gives.
//
// There is no thread that only copies: the calling thread is one of the jobs, and appending is a
// turn that one job holds at a time. A job whose finished sources are the next in order takes the
// turn and appends them straight from its own buffers, then every later source that already waits
// in its slot; a job whose sources must wait leave them in their slots and takes the next ones. So
// a job waits only when it is too far ahead (below), never for another job to finish an entry, and
// no thread is woken per entry.
//
// A job takes a batch of consecutive sources at a time, as many as its last batch suggests: one
// while its entries are long (so that a few large files still spread over every job), doubling
// up to kLargestBatch while they are short, so that the locks, the hand-over and the feed are
// paid once per batch rather than per entry. The short entries of a batch are copied one after
// another into one buffer of the batch, which the appending job writes from.
//
// Sources come as a list, or from a feed that the job taking the next sources asks (one job at a
// time, so the feed sees its calls in order): a caller walking a folder hands over each file as it
// finds it, and the first entries are compressed while the walk goes on.
//
// Memory stays bounded: an entry keeps at most kEntryMemoryLimit bytes in memory (past that its
// bytes move to a temporary file beside the archive, removed once copied); jobs take no new
// source while the entries waiting in slots hold kPendingMemoryBudget bytes or more, or while the
// next source is kAheadPerJob sources per job ahead of the appending.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "library/conversions.h"
#include "library/writer_state.h"
#include "platform/file.h"
#include "writer/archive_writer.h"
#include "writer/central_records.h"

namespace quorvex {
namespace {

// An entry's bytes in memory before they move to a temporary file: most entries fit, so they
// cost no file of their own, and those that do not are few and long, where a copy costs little
// beside their compression.
constexpr size_t kEntryMemoryLimit = size_t{1} << 20;
// Bytes of finished entries waiting for the calling thread, all jobs together. Enough that a
// long entry at the head of the order does not hold the other jobs up.
constexpr size_t kPendingMemoryBudget = size_t{4} << 20;
// What a finished entry waiting in a temporary file counts against kPendingMemoryBudget.
constexpr size_t kSpilledEntryCost = size_t{64} << 10;
// Sources a job may be ahead of the copying (a bound on waiting slots of entries without data).
constexpr size_t kAheadPerJob = 128;
// Buffers of finished entries go back to the jobs when no larger than this, at most two per job:
// most entries then need no allocation of their own, and a rare long one is not kept.
constexpr size_t kRecycledCapacity = size_t{256} << 10;
// The most sources a job takes at once. Large enough that a batch of tiny files costs far more
// than its hand-over; small enough that the last batches still spread over the jobs.
constexpr size_t kLargestBatch = 64;
// An entry no longer than this is copied into its batch's buffer; a longer one keeps its own.
constexpr size_t kBatchedEntryLimit = size_t{16} << 10;
// A batch whose entries took this many bytes each on average (or one of which moved to a
// temporary file) is followed by a batch of one source.
constexpr size_t kShortEntryBytes = size_t{8} << 10;
// What a batch's shared buffer is first given.
constexpr size_t kBatchBufferStart = size_t{64} << 10;
// Sources a job asks the feed for beyond its own batch, for the jobs that come while it asks: a
// batch like its own for each other job, up to this many. Sources of long entries (batches of
// one) are asked for hardly ahead of their turn.
constexpr size_t kMostFedAhead = kLargestBatch;

// What a job made of one source.
struct Prepared {
  // The source: one of those given, or (from a feed) its own copy, held until it is appended.
  const Source* given = nullptr;
  Source fed;
  bool ready = false;
  Status status;  // a failure is final; a success is counted once the entry is in the archive
  EntryHeader header;
  // The entry's bytes: its own (`written`), or `written.length` bytes at `batchOffset` of the
  // buffer that the short entries of its batch share.
  ArchiveOutput::Written written;
  std::shared_ptr<const std::vector<uint8_t>> batchBytes;
  size_t batchOffset = 0;
  size_t heldMemory = 0;  // what the entry holds in memory, counted against the budget

  const Source& source() const { return given != nullptr ? *given : fed; }
};

class ParallelAdd {
 public:
  // Sources given whole, or (with `feed`) taken one at a time as the jobs ask for them.
  ParallelAdd(Writer::State& state, std::span<const Source> sources,
              const Writer::SourceFeed* feed = nullptr)
      : state_(state),
        given_(sources),
        feed_(feed),
        target_(state.writer->output.Target()),
        archive_(state.writer->output.Identity()),
        replaced_(platform::GetFileIdentity(target_)),
        streaming_(state.writer->output.Streaming()) {}

  // Every job takes the next sources, prepares them and appends what is ready in order; the
  // calling thread is one of the jobs. Returns once every source is in the archive or has failed.
  std::vector<Status> Run(unsigned jobs) {
    jobs_ = jobs;
    window_ = std::max<size_t>(size_t{jobs} * kAheadPerJob, 2);
    slots_.resize(jobs > 1 ? window_ : 0);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < jobs; ++i) {
      try {
        threads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked; the calling thread works either way
      }
    }
    Work();
    for (std::thread& thread : threads)
      thread.join();
    // Made only now, at its final size: while the job ran, only failures were kept.
    std::vector<Status> statuses(placed_);
    for (auto& [index, status] : failures_)
      statuses[index] = std::move(status);
    return statuses;
  }

 private:
  std::unique_ptr<ArchiveWriter> NewJobWriter() const {
    auto writer = std::make_unique<ArchiveWriter>();
    writer->output.CreateInMemory(target_, archive_, replaced_, kEntryMemoryLimit,
                                  state_.writer->output.Naming());
    if (streaming_) writer->output.UseStreamingLayout();  // its entries are appended as they are
    return writer;
  }

  // What each job keeps between its batches.
  struct Job {
    std::unique_ptr<ArchiveWriter> writer;
    std::vector<uint8_t> recycled;  // the next entry's output buffer
    size_t batchSize = 1;           // how many sources the job takes next
  };

  // Adds `prepared`'s source to the job's writer and takes its bytes out again.
  void Prepare(Job& job, Prepared& prepared) {
    std::unique_ptr<ArchiveWriter>& writer = job.writer;
    // A writer that failed in a way it cannot undo takes no more entries: start a fresh one.
    if (!writer || writer->stickyError != RESULT_OK) writer = NewJobWriter();
    const Source& source = prepared.source();
    try {
      prepared.status = WriterAccess::AddSourceTo(state_, *writer, source, &progressMutex_);
    } catch (...) {
      // Nothing thrown may end the thread: the source fails, and its half-made entry goes with
      // the job's writer.
      prepared.status = library::CaughtStatus(Result::kWriteFailed);
      writer.reset();
      return;
    }
    ArchiveOutput::Written written;
    const bool taken = writer->output.TakeWritten(written, std::move(job.recycled));
    if (prepared.status && !taken) {
      prepared.status = WriterAccess::Finish(state_, RESULT_WRITE_FAILED, source.name);
    } else if (prepared.status) {
      prepared.header = writer->entries.back();
      prepared.written = std::move(written);
    }
    writer->entries.clear();  // the job's writer is never closed: the archive records its entries
  }

  // Moves a prepared short entry's bytes into the buffer of its batch (made when `shared` is
  // none), so that it keeps no buffer of its own and its own serves the job's next entry; counts
  // what a longer one holds (the shared buffer is counted once the batch is done). Returns the
  // bytes the entry made.
  uint64_t Pack(Job& job, std::shared_ptr<std::vector<uint8_t>>& shared, Prepared& prepared) {
    ArchiveOutput::Written& written = prepared.written;
    if (written.spilled) {
      // A spilled entry holds an open file rather than memory: counted so that no more than a
      // few dozen wait at once, far below the limit of open files.
      prepared.heldMemory = kSpilledEntryCost;
      return kEntryMemoryLimit;
    }
    if (written.length <= kBatchedEntryLimit && written.length > 0) {
      try {
        if (!shared) {
          shared = std::make_shared<std::vector<uint8_t>>();
          shared->reserve(kBatchBufferStart);
        }
        prepared.batchOffset = shared->size();
        shared->insert(shared->end(), written.bytes.begin(),
                       written.bytes.begin() + static_cast<std::ptrdiff_t>(written.length));
        prepared.batchBytes = shared;
        if (job.recycled.capacity() < written.bytes.capacity()) {
          job.recycled = std::move(written.bytes);
        }
        written.bytes = std::vector<uint8_t>();
        return written.length;
      } catch (const std::bad_alloc&) {
        prepared.batchBytes.reset();  // it keeps its own buffer, as a long entry does
      }
    }
    prepared.heldMemory = written.bytes.capacity();
    return written.length;
  }

  // Appends a prepared entry to the archive (only by the job that holds the turn to append).
  Status Place(Prepared& prepared) {
    const Source& source = prepared.source();
    ArchiveOutput::Written& written = prepared.written;
    Status status = prepared.status;
    if (state_.cancelled) {
      status = library::Cancelled(state_);
    } else if (status && prepared.batchBytes) {
      const ResultCode code = AppendWrittenEntry(
          *state_.writer, prepared.header,
          std::span<const uint8_t>(prepared.batchBytes->data() + prepared.batchOffset,
                                   written.length));
      status = WriterAccess::Finish(state_, code, source.name);
    } else if (status && !written.spilled) {
      const ResultCode code =
          AppendWrittenEntry(*state_.writer, prepared.header,
                             std::span<const uint8_t>(written.bytes.data(), written.length));
      status = WriterAccess::Finish(state_, code, source.name);
    } else if (status) {
      std::optional<platform::File> file = written.spilled->OpenForReading();
      const ResultCode code =
          file ? AppendWrittenEntry(*state_.writer, prepared.header, *file, 0, written.length)
               : RESULT_NO_FILE;
      status = WriterAccess::Finish(state_, code, source.name);
    }
    written.spilled.reset();
    prepared.batchBytes.reset();
    // Records that cannot be kept fail the close: the entry itself is in the archive.
    if (status && state_.packAddedEntries) PackEntries(*state_.writer, kCentralRecordsInMemory);
    {
      std::lock_guard progress(progressMutex_);
      ++state_.jobIndex;
    }
    return status;
  }

  // Keeps a placed entry's buffer for another entry: the job's own when it has none, else the
  // shared spares (a few, none of them large). Called with `mutex_` held.
  void Recycle(Job& job, std::vector<uint8_t> bytes) {
    if (bytes.capacity() == 0) return;
    if (job.recycled.capacity() == 0) {
      job.recycled = std::move(bytes);
    } else if (bytes.capacity() <= kRecycledCapacity && spareBuffers_.size() < size_t{jobs_} * 2) {
      spareBuffers_.push_back(std::move(bytes));
    }
  }

  // Takes the job's next batch of sources into `batch`, waiting while the job is too far ahead;
  // returns the index of its first source. An empty batch: nothing is left.
  //
  // A feed's sources pass through `ahead_`: a job that finds too few there asks the feed for its
  // batch and some more (one job at a time, outside `mutex_`), and a job that comes meanwhile
  // takes what is there rather than wait for the feed; it waits only when nothing is.
  size_t Take(Job& job, std::vector<Prepared>& batch) {
    std::unique_lock lock(mutex_);
    const auto mayTake = [&] {
      return next_ < appended_ + window_ && pendingMemory_ < kPendingMemoryBudget;
    };
    // The room is asked afresh after every wait and every call of the feed: other jobs take
    // sources meanwhile.
    for (bool fedHere = false;;) {
      if (!mayTake()) {
        ++jobsWaiting_;
        roomFreed_.wait(lock, mayTake);
        --jobsWaiting_;
      }
      const size_t wanted = std::min(appended_ + window_ - next_, job.batchSize);
      if (feed_ == nullptr) {
        while (batch.size() < wanted && nextGiven_ < given_.size()) {
          batch.emplace_back();
          batch.back().given = &given_[nextGiven_++];
        }
        break;
      }
      // Enough: a whole batch, the rest of the feed, or (once this job fed, and others took part
      // of it) what is there.
      const bool enough = ahead_.size() >= wanted || fedAll_ || (fedHere && !ahead_.empty());
      if (!enough && !feeding_) {
        Feed(lock, wanted - ahead_.size() + std::min(kMostFedAhead, wanted * (size_t{jobs_} - 1)));
        fedHere = true;
        continue;
      }
      // Another job asks the feed: a part of a batch now rather than a whole one later.
      if (!enough && ahead_.empty()) {
        ++jobsWaitingForFeed_;
        fedMore_.wait(lock);
        --jobsWaitingForFeed_;
        continue;
      }
      while (batch.size() < wanted && !ahead_.empty()) {
        batch.emplace_back();
        batch.back().fed = std::move(ahead_.front());
        ahead_.pop_front();
      }
      break;
    }
    const size_t first = next_;
    next_ += batch.size();
    if (job.recycled.capacity() == 0 && !spareBuffers_.empty()) {
      job.recycled = std::move(spareBuffers_.back());
      spareBuffers_.pop_back();
    }
    return first;
  }

  // Asks the feed for up to `count` sources and queues them in `ahead_`, in order. Called with
  // `mutex_` held through `lock`, and released while the feed runs (a folder's listing may take a
  // while, and the other jobs take and append meanwhile); `feeding_` keeps every other job from
  // asking the feed at the same time, so it sees its calls in order.
  void Feed(std::unique_lock<std::mutex>& lock, size_t count) {
    feeding_ = true;
    lock.unlock();
    std::vector<Source> fed;
    bool ended = false;
    try {
      fed.reserve(count);
      while (fed.size() < count && !ended) {
        Source source;
        ended = !NextSource(source);
        if (!ended) fed.push_back(std::move(source));
      }
    } catch (...) {
      // Memory ran out for the queue: what was fed is kept, and the sources end there.
      state_.cancelled = true;
      ended = true;
    }
    lock.lock();
    for (Source& source : fed)
      ahead_.push_back(std::move(source));
    feeding_ = false;
    fedAll_ = ended;
    if (jobsWaitingForFeed_ > 0) fedMore_.notify_all();
  }

  // Sets `source` to the feed's next source; false at the end (or when the job was cancelled).
  bool NextSource(Source& source) {
    if (state_.cancelled) return false;
    if (!library::CallCallback(state_, [&] { return (*feed_)(source); })) {
      // A feed that threw or closed the writer cancels the job; one that ended ends it.
      if (state_.callbackThrew || state_.closing) state_.cancelled = true;
      return false;
    }
    return true;
  }

  void Work() {
    Job job;
    std::vector<Prepared> batch;
    std::vector<Prepared> run;  // entries being appended, in order
    for (;;) {
      batch.clear();
      const size_t first = Take(job, batch);
      if (batch.empty()) return;
      std::shared_ptr<std::vector<uint8_t>> shared;
      uint64_t made = 0;
      for (Prepared& prepared : batch) {
        if (state_.cancelled) {
          prepared.status = library::Cancelled(state_);
          continue;
        }
        Prepare(job, prepared);
        made += Pack(job, shared, prepared);
      }
      // The shared buffer counts against its first entry.
      const auto sharing = std::find_if(batch.begin(), batch.end(), [&](const Prepared& prepared) {
        return shared && prepared.batchBytes == shared;
      });
      if (sharing != batch.end()) sharing->heldMemory = shared->capacity();
      const bool shortEntries = made <= kShortEntryBytes * batch.size();
      job.batchSize = shortEntries ? std::min(kLargestBatch, job.batchSize * 2) : 1;

      std::unique_lock lock(mutex_);
      if (first != appended_ || appending_) {
        // An earlier source is still on its way: these wait in their slots for the job that
        // appends that one, which then appends these too.
        for (size_t i = 0; i < batch.size(); ++i) {
          pendingMemory_ += batch[i].heldMemory;
          batch[i].ready = true;
          slots_[(first + i) % window_] = std::move(batch[i]);
        }
        continue;
      }
      // These sources are the next in order: append them, then every later one already waiting.
      appending_ = true;
      std::swap(run, batch);
      while (!run.empty()) {
        lock.unlock();
        for (Prepared& prepared : run)
          if (Status placed = Place(prepared); !placed) {
            failures_.emplace_back(placed_++, std::move(placed));
          } else {
            ++placed_;
          }
        lock.lock();
        appended_ += run.size();
        for (Prepared& prepared : run)
          Recycle(job, std::move(prepared.written.bytes));
        run.clear();
        for (size_t index = appended_; index < next_ && slots_[index % window_].ready; ++index) {
          Prepared& slot = slots_[index % window_];
          pendingMemory_ -= slot.heldMemory;
          run.push_back(std::move(slot));
          slot = Prepared{};
        }
        if (jobsWaiting_ > 0) roomFreed_.notify_all();
      }
      appending_ = false;
    }
  }

  Writer::State& state_;
  std::span<const Source> given_;
  size_t nextGiven_ = 0;  // the next of `given_` to take
  const Writer::SourceFeed* feed_;
  std::deque<Source> ahead_;         // fed, not yet taken, in order
  bool feeding_ = false;             // a job is asking the feed
  bool fedAll_ = false;              // the feed ended (or the job was cancelled)
  std::condition_variable fedMore_;  // a job stopped asking the feed
  unsigned jobsWaitingForFeed_ = 0;
  // The jobs' copies of what they need of the archive's output, which the appending job writes.
  const std::filesystem::path target_;
  const std::optional<platform::FileIdentity> archive_;  // the archive's temporary file
  // The file the archive will replace, as the job began: no source may be either.
  const std::optional<platform::FileIdentity> replaced_;
  const bool streaming_;  // the archive has the streaming layout, so have its entries
  std::mutex mutex_;
  std::condition_variable roomFreed_;  // entries were appended (jobs waiting for room wait)
  std::vector<Prepared> slots_;        // source i waits in slot i % window_ for its turn
  std::vector<std::vector<uint8_t>> spareBuffers_;
  // The appending job's count of the sources appended (or failed), and the failures among them.
  size_t placed_ = 0;
  std::vector<std::pair<size_t, Status>> failures_;
  size_t next_ = 0;         // the next source a job takes
  size_t appended_ = 0;     // sources appended (or failed), all before `next_`
  bool appending_ = false;  // a job is appending: the archive's writer is its alone
  size_t window_ = 2;
  unsigned jobs_ = 1;
  size_t pendingMemory_ = 0;  // what entries waiting in their slots hold
  unsigned jobsWaiting_ = 0;  // jobs waiting for room
  std::mutex progressMutex_;  // one progress call at a time
};

}  // namespace

// Both forms work on the state alone once started (a callback may move or destroy the writer).
// A failure before any source is taken is every given source's status (a feed's sources are not
// known: none).
std::vector<Status> Writer::AddAll(std::span<const Source> sources, unsigned jobs) {
  return WriterAccess::AddAll(state_, sources, nullptr, jobs);
}

std::vector<Status> Writer::AddAll(const SourceFeed& feed, unsigned jobs) {
  return WriterAccess::AddAll(state_, {}, &feed, jobs);
}

std::vector<Status> WriterAccess::AddAll(std::unique_ptr<Writer::State>& owner,
                                         std::span<const Source> sources,
                                         const Writer::SourceFeed* feed, unsigned jobs) noexcept {
  try {
    // Before any source is taken: the same failure for every source given.
    const auto refuse = [&](const Status& status) {
      return std::vector<Status>(sources.size(), status);
    };
    if (!owner || !owner->writer) {
      return refuse(Status(Result::kBadState, "no archive is being written"));
    }
    if (Status refused = library::Reentered(owner); !refused) return refuse(refused);
    Writer::State& state = *owner;
    const library::RunningCall call(state);
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    BeginJob(state, sources);  // with a feed, nothing is known of the totals in advance
    std::vector<Status> statuses = ParallelAdd(state, sources, feed).Run(jobs);
    EndJob(state);
    return statuses;
  } catch (...) {
    // Memory ran out outside any one source (the job's own bookkeeping): every source failed,
    // as far as what memory is left allows telling.
    const Status failed = library::CaughtStatus(Result::kWriteFailed);
    try {
      return std::vector<Status>(sources.size(), failed);
    } catch (...) {
      return {};
    }
  }
}

}  // namespace quorvex
