// What the jobs of a command say about each entry, put back in archive order.
//
// Jobs finish entries in whatever order their work takes; a reader of `-v` output or of the
// failure lines expects the archive's order, the same with one job as with many. Each finished
// entry leaves its report here, and every report whose earlier entries are all finished is
// printed at once, so nothing waits longer than the slowest entry in front of it.
#pragma once

#include <cstddef>
#include <functional>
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
  InOrderReports(size_t count, Print print) : waiting_(count), print_(std::move(print)) {}

  // Takes the report of entry `position` (0-based, in archive order; each position once) and
  // prints every report that is now next in order. Not thread-safe: the caller holds its lock.
  void Finished(size_t position, EntryReport report) {
    waiting_[position].report = std::move(report);
    waiting_[position].finished = true;
    while (next_ < waiting_.size() && waiting_[next_].finished) {
      print_(waiting_[next_].report);
      waiting_[next_].report = {};  // printed: its words are not kept to the end
      ++next_;
    }
  }

 private:
  struct Slot {
    EntryReport report;
    bool finished = false;
  };
  std::vector<Slot> waiting_;
  size_t next_ = 0;
  Print print_;
};

}  // namespace quorvex::cli
