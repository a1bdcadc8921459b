// A budget of helper threads that several users share: a large entry borrows helpers to work on
// its chunks while others may be busy elsewhere, so the process never runs more threads than
// the caller allowed, however many entries are at work at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace quorvex {

class WorkerBudget {
 public:
  explicit WorkerBudget(uint32_t helpers) : available_(helpers) {}

  // Takes up to `wanted` helpers; returns how many were granted (possibly none).
  uint32_t Take(uint32_t wanted) {
    uint32_t now = available_.load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t granted = std::min(now, wanted);
      if (granted == 0) return 0;
      if (available_.compare_exchange_weak(now, now - granted, std::memory_order_acq_rel)) {
        return granted;
      }
    }
  }

  // Hands back helpers that Take granted.
  void Give(uint32_t helpers) { available_.fetch_add(helpers, std::memory_order_acq_rel); }

 private:
  std::atomic<uint32_t> available_;
};

}  // namespace quorvex
