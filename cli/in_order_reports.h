// What the jobs of a command say about each entry, put back in archive order.
//
// Jobs finish entries in whatever order their work takes; a reader of `-v` output or of the
// failure lines expects the archive's order, the same with one job as with many. Each finished
// entry leaves its report here, and every report whose earlier entries are all finished is
// printed at once, so nothing waits longer than the slowest entry in front of it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/status.h"

namespace quorvex::cli {

// One entry's words: its -v line (empty: none) and its failure (ok: none), named as `name`.
struct EntryReport {
  std::string line;
  std::string name;
  Status failure;
};

class InOrderReports {
 public:
  using Print = std::function<void(const EntryReport&)>;
  InOrderReports(size_t count, Print print) : finished_(count), print_(std::move(print)) {}

  // Takes the report of entry `position` (0-based, in archive order; each position once) and
  // prints every report that is now next in order. A report with neither a line nor a failure
  // prints nothing and is not kept. Not thread-safe: the caller holds its lock.
  void Finished(size_t position, EntryReport report) {
    finished_[position] = true;
    if (!report.line.empty() || !report.failure.ok()) waiting_.emplace(position, std::move(report));
    while (next_ < finished_.size() && finished_[next_]) {
      if (!waiting_.empty() && waiting_.begin()->first == next_) {
        print_(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());  // printed: its words are not kept to the end
      }
      ++next_;
    }
  }

 private:
  // One bit per entry, and words only for the entries that finished ahead of one still running:
  // what is kept does not grow with the archive, only with how far the jobs run apart.
  std::vector<bool> finished_;
  std::map<size_t, EntryReport> waiting_;
  size_t next_ = 0;
  Print print_;
};

}  // namespace quorvex::cli
