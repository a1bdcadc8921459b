#include "platform/pages_ahead.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/memory.h"

namespace quorvex::platform {

PagesAhead::PagesAhead(std::span<std::byte> region) : region_(region) {
  if (region_.size() < kSmallestRegion) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: the writer faults its own pages.
  }
}

PagesAhead::~PagesAhead() {
  if (!thread_.joinable()) return;
  written_.store(std::numeric_limits<size_t>::max(), std::memory_order_relaxed);
  written_.notify_one();
  thread_.join();
}

void PagesAhead::Run() {
  size_t backed = 0;
  for (;;) {
    const size_t written = written_.load(std::memory_order_relaxed);
    // Pages the writer already passed were faulted by it: start no further back than it is.
    backed = std::max(backed, written - written % kSlice);
    if (backed >= region_.size()) break;
    if (backed - std::min(backed, written) >= kLead) {
      written_.wait(written, std::memory_order_relaxed);
      continue;
    }
    const size_t slice = std::min(kSlice, region_.size() - backed);
    if (!platform::PopulateForWriting(region_.data() + backed, slice)) return;
    backed += slice;
  }
}

}  // namespace quorvex::platform
