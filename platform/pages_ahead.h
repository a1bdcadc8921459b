// Filling a large buffer front to back costs a page fault per fresh page, each with the kernel
// clearing the page, on the thread that writes. PagesAhead moves that work to a thread of its own,
// which has the system back the buffer's pages a little ahead of the writer (platform/memory.h):
// the faults overlap the work that produces the bytes instead of adding to it.
//
// The lead is bounded, so a fill that fails early leaves no more than kLead of the buffer backed
// for nothing. Where the system cannot populate pages, or the buffer is small, no thread is
// started and the writer pays its faults as before. Results never depend on it: it changes no
// byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <thread>

namespace quorvex::platform {

class PagesAhead {
 public:
  // Below this a thread costs more than the faults it saves.
  static constexpr size_t kSmallestRegion = size_t{16} << 20;
  // How far ahead of the writer pages are backed, and in which steps.
  static constexpr size_t kLead = size_t{64} << 20;
  static constexpr size_t kSlice = size_t{2} << 20;
  static_assert(kLead % kSlice == 0 && kLead >= 2 * kSlice);

  // Starts backing `region` (storage the caller owns and outlives this object; its bytes need not
  // hold objects yet) from its start.
  explicit PagesAhead(std::span<std::byte> region);
  // Stops the thread, whatever it had reached.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The writer has filled the region's first `written` bytes.
  void Reached(size_t written) {
    const size_t before = written_.exchange(written, std::memory_order_relaxed);
    if (before / kSlice != written / kSlice) written_.notify_one();
  }

 private:
  void Run();

  std::span<std::byte> region_;
  // The writer's position; past the region's end once the thread is to stop.
  std::atomic<size_t> written_ = 0;
  std::thread thread_;
};

}  // namespace quorvex::platform
