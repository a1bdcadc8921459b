// The public Writer's state, and the steps that Writer and Writer::AddAll (parallel_add.cpp)
// share.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/running_call.h"
#include "quorvex/writer.h"
#include "writer/archive_writer.h"
#include "writer/chunked_deflate.h"
#include "zipformat/worker_budget.h"

namespace quorvex {

struct Writer::State : library::CallState<Writer::State> {
  std::unique_ptr<ArchiveWriter> writer;  // none before Create and after Close
  std::filesystem::path target;
  Options options;
  std::atomic<bool> cancelled = false;
  uint64_t entries = 0;
  // Progress of the job: a single Add is a job of one entry; AddTree and AddAll plan theirs.
  uint64_t jobIndex = 0;
  uint64_t jobCount = 0;
  uint64_t jobBytesDone = 0;
  uint64_t jobBytesTotal = 0;
  // The helper threads that large entries borrow to deflate their chunks (Options::jobs of them,
  // none for one job).
  std::unique_ptr<WorkerBudget> chunkHelpers;
  std::unique_ptr<ChunkSlots> chunkSlots;  // the chunks the jobs' large entries hold together
  // The comment of the entry a single Add is adding (empty for every other call).
  std::string_view entryComment;
  // Why the output refused a write, when it can say more than that it failed (a buffer of fixed
  // size that ran out); empty words otherwise. None for most outputs.
  std::function<std::string()> writeRefusal;
  // AddAll packs the central headers of the entries it appended (PackEntries). Off for a caller
  // that changes those entries' headers after AddAll returns (the editor sets their comments).
  bool packAddedEntries = true;

  // Removes the temporary file of an archive that will not be completed.
  void Abandon();
  static constexpr bool kEachCallIsAJob = false;
  // A close asked for while a call ran: the job was cancelled, so the archive is abandoned.
  void CloseNow() { Abandon(); }
};

// The shared steps, as static functions of one type so both files name them alike.
struct WriterAccess {
  static Status AddFile(Writer::State& state, const Source& source);
  static Status AddDirectory(Writer::State& state, const Source& source);
  // Adds a source of any kind to the archive and counts it.
  static Status AddOne(Writer::State& state, const Source& source);
  // Adds a directory entry described by the folder the source names, if any.
  static ResultCode AddFolderTo(Writer::State& state, ArchiveWriter& writer, const Source& source);
  // Adds any source (a file, a directory or a link) to `writer`: the archive's own, or a job's
  // writer in memory whose entry is appended to the archive later. A success is not counted
  // (Finish does that once the entry is in the archive); a failure's status is final. With
  // `progressMutex`, progress calls are serialised on it.
  static Status AddSourceTo(Writer::State& state, ArchiveWriter& writer, const Source& source,
                            std::mutex* progressMutex);
  // The level, progress and cancellation of one entry. With `progressMutex`, progress calls and
  // the job's byte count are serialised on it (several threads add entries).
  static EntryOptions EntryOptionsFor(Writer::State& state, std::string_view name, uint64_t size,
                                      std::mutex* progressMutex = nullptr);
  static uint64_t SizeOf(const Writer::State& state, const std::filesystem::path& path);
  static std::filesystem::path Resolve(const Writer::State& state,
                                       const std::filesystem::path& path);
  // The status of a failed file source, its paths named.
  static Status Failure(Writer::State& state, ResultCode code, const Source& source);
  // Counts a success; names the entry in a failure.
  static Status Finish(Writer::State& state, ResultCode code, std::string_view name);
  // The failure `code` of `what`, in the output's words where it refused a write.
  static Status StatusOf(const Writer::State& state, ResultCode code, std::string_view what);
  // Writer::AddAll of `sources`, or (with `feed`) of what the feed gives.
  static std::vector<Status> AddAll(std::unique_ptr<Writer::State>& owner,
                                    std::span<const Source> sources, const Writer::SourceFeed* feed,
                                    unsigned jobs) noexcept;
  static void BeginJob(Writer::State& state, std::span<const Source> sources);
  static void EndJob(Writer::State& state);
};

}  // namespace quorvex
