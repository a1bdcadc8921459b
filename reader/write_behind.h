// Writes a large entry's output on a second thread while the calling thread fills the next block:
// on two cores, copying into the page cache then costs no time beside inflation.
//
// The caller's buffer is a ring of `slots` blocks. The caller takes a free block (NextBlock),
// fills it and hands it over (Submit); the writing thread writes the blocks in the order they came.
// Between construction and Finish only the writing thread touches the file; after Finish the
// caller owns it again. No memory is taken beyond the caller's buffer.
//
// Without a thread (asked for, or where none can be started) Submit writes the block itself, so
// the results are the same either way: after a failed write nothing more is written, and Finish
// says whether every block went out whole.
//
// Each block's CRC-32 is taken just before it is written, on the thread that writes it, so the
// filling thread need not: once Finish says all went out whole, Crc() is the CRC-32 of every byte
// handed over, in order.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace quorvex {

class WriteBehind {
 public:
  static constexpr uint32_t kMaxSlots = 16;

  // `buffer` holds `slots` (1 to kMaxSlots) blocks of `blockSize` bytes.
  WriteBehind(platform::File& file, uint8_t* buffer, uint32_t blockSize, uint32_t slots,
              bool threaded);
  ~WriteBehind();  // finishes, when the caller did not
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The next block to fill, of blockSize bytes; waits while every block is still being written.
  // Null once a write has failed: nothing further can be written.
  uint8_t* NextBlock();
  // Hands the block NextBlock returned, with its first `count` bytes filled, to be written.
  void Submit(uint32_t count);
  // Waits until every block handed over is written. True when all were written whole.
  bool Finish();
  // After a Finish that returned true: the CRC-32 of everything written.
  uint32_t Crc() const { return crc_; }

 private:
  void Drain();  // the writing thread
  bool WriteBlock(uint32_t slot);

  platform::File& file_;
  uint8_t* const buffer_;
  const uint32_t blockSize_;
  const uint32_t slots_;
  const uint32_t wakeAt_;                     // blocks waiting that wake the writing thread
  std::array<uint32_t, kMaxSlots> counts_{};  // bytes filled in each block

  std::mutex mutex_;
  std::condition_variable blockReady_;  // a block was handed over, or finishing began
  std::condition_variable blockFreed_;  // a block was written (or passed over after a failure)
  uint64_t submitted_ = 0;              // blocks handed over (under mutex_)
  uint64_t written_ = 0;                // blocks written or, after a failure, passed over
  bool failed_ = false;
  bool finishing_ = false;
  uint32_t crc_ = 0;    // of the blocks written so far; only the writing side touches it
  std::thread thread_;  // not joinable where none could be started
  bool finished_ = false;
};

}  // namespace quorvex
