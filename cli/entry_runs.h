// Work over every entry of an open archive on several jobs at once, each job with a reader of its
// own (its own file positions over the one index of the central directory, Reader::ShareWith).
//
// The entries are handed out in runs of consecutive indices, the next run to whichever job is
// free: a job's reader walks forward through the archive inside a run, so its local headers and
// data come from one buffered region, and the runs are short enough that the jobs finish together.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "quorvex/reader.h"

namespace quorvex::cli {

// Calls `job(reader)` on up to `jobs` jobs at once (this thread being one), each with a reader of
// its own: `reader` is open, the others are opened over it here and closed on return. Fewer jobs
// run when a reader cannot be opened or a thread cannot be started; this thread works either way.
inline void OnReaderJobs(Reader& reader, unsigned jobs, const std::function<void(Reader&)>& job) {
  std::vector<Reader> readers(std::max(jobs, 1u) - 1);
  std::vector<std::thread> threads;
  for (Reader& extra : readers) {
    if (!reader.ShareWith(extra)) break;
    try {
      threads.emplace_back(job, std::ref(extra));
    } catch (const std::system_error&) {
      break;
    }
  }
  job(reader);
  for (std::thread& thread : threads)
    thread.join();
}

// Entries per run: enough that taking a run costs nothing beside its entries, few enough that a
// run of large entries does not leave the other jobs idle for long.
inline constexpr uint64_t kEntriesPerRun = 256;

// Calls `work(reader, from, to)` for every run [from, to) of [0, count), on up to `jobs` jobs
// (this thread being one, as OnReaderJobs), so every run is done. `work` must be safe to call
// from several threads at once, each with its own reader.
inline void ForEachEntryRun(Reader& reader, unsigned jobs, uint64_t count,
                            const std::function<void(Reader&, uint64_t, uint64_t)>& work) {
  std::atomic<uint64_t> next{0};
  const auto job = [&](Reader& mine) {
    for (;;) {
      const uint64_t from = next.fetch_add(kEntriesPerRun);
      if (from >= count) return;
      work(mine, from, std::min(count, from + kEntriesPerRun));
    }
  };
  const uint64_t runs = (count + kEntriesPerRun - 1) / kEntriesPerRun;
  OnReaderJobs(reader, static_cast<unsigned>(std::min<uint64_t>(jobs, std::max<uint64_t>(runs, 1))),
               job);
}

}  // namespace quorvex::cli
