#include "reader/write_behind.h"

#include <cassert>
#include <system_error>

#include "zipformat/crc32.h"

namespace quorvex {

WriteBehind::WriteBehind(platform::File& file, uint8_t* buffer, uint32_t blockSize, uint32_t slots,
                         bool threaded)
    : file_(file), buffer_(buffer), blockSize_(blockSize), slots_(slots), wakeAt_(slots * 3 / 4) {
  assert(slots >= 1 && slots <= kMaxSlots);
  if (!threaded || slots < 2) return;
  try {
    thread_ = std::thread([this] { Drain(); });
  } catch (const std::system_error&) {
    // No thread: Submit writes each block itself.
  }
}

WriteBehind::~WriteBehind() {
  Finish();
}

uint8_t* WriteBehind::NextBlock() {
  if (!thread_.joinable()) {  // one block, written in turn: nothing to wait for
    return failed_ ? nullptr : buffer_ + static_cast<size_t>(submitted_ % slots_) * blockSize_;
  }
  std::unique_lock lock(mutex_);
  blockFreed_.wait(lock, [this] { return failed_ || submitted_ - written_ < slots_; });
  if (failed_) return nullptr;
  return buffer_ + static_cast<size_t>(submitted_ % slots_) * blockSize_;
}

void WriteBehind::Submit(uint32_t count) {
  // Only this (the calling) thread changes submitted_, so it may read it unlocked.
  const auto slot = static_cast<uint32_t>(submitted_ % slots_);
  counts_[slot] = count;
  if (!thread_.joinable()) {
    if (!failed_ && !WriteBlock(slot)) failed_ = true;
    ++submitted_;
    ++written_;
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
    wake = submitted_ - written_ == wakeAt_;
  }
  // Woken outside the lock, so that the writing thread does not wake only to wait for it.
  if (wake) blockReady_.notify_one();
}

bool WriteBehind::Finish() {
  if (!finished_) {
    finished_ = true;
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        finishing_ = true;
      }
      blockReady_.notify_one();
      thread_.join();
    }
  }
  return !failed_;
}

void WriteBehind::Drain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Woken for several blocks at a time: a wake-up costs the filling thread more than a write.
    blockReady_.wait(lock, [this] { return submitted_ - written_ >= wakeAt_ || finishing_; });
    if (written_ == submitted_) return;  // finishing, and every block is written
    while (written_ != submitted_) {
      // The caller fills other blocks meanwhile; this one is not touched until it is marked
      // written.
      const auto slot = static_cast<uint32_t>(written_ % slots_);
      const bool skip = failed_;
      lock.unlock();
      const bool ok = skip || WriteBlock(slot);
      lock.lock();
      if (!ok) failed_ = true;
      ++written_;
      // The filling thread waits only when every block is full, which is rare: waking it under
      // the lock costs little.
      blockFreed_.notify_one();
    }
  }
}

bool WriteBehind::WriteBlock(uint32_t slot) {
  const uint32_t count = counts_[slot];
  const uint8_t* block = buffer_ + static_cast<size_t>(slot) * blockSize_;
  crc_ = Crc32Update(crc_, block, count);
  const platform::Transfer written = file_.Write(block, count);
  return written.ok && written.count == count;
}

}  // namespace quorvex
