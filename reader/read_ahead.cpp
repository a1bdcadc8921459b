/*
 * Runs a loop on its own thread that sleeps until Begin posts a position, buffer and size, reads
 * with the lock released, then leaves a status for Take to collect. inFlight_ and done_ carry the
 * handover: Begin sets the first and clears the second, Run sets done_, and Take clears inFlight_.
 * Each Begin therefore needs its Take before the next one.
 */
#include "reader/read_ahead.h"

#include <cassert>
#include <system_error>

namespace quorvex {

ReadAhead::ReadAhead(ArchiveSource& source) : source_(source) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: Started() says so, and the caller reads in turn.
  }
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  begun_.notify_one();
  thread_.join();
}

void ReadAhead::Begin(uint64_t position, uint8_t* buffer, uint32_t size) {
  assert(Started() && !inFlight_);
  {
    std::lock_guard lock(mutex_);
    inFlight_ = true;
    done_ = false;
    position_ = position;
    buffer_ = buffer;
    size_ = size;
  }
  begun_.notify_one();
}

std::optional<ReaderStatus> ReadAhead::Take(uint64_t position, uint32_t size) {
  std::unique_lock lock(mutex_);
  if (!inFlight_) return std::nullopt;
  ended_.wait(lock, [this] { return done_; });
  // Cleared even when the request turns out to differ, so a mismatched read is dropped and Begin
  // may be called again.
  inFlight_ = false;
  if (position != position_ || size != size_) return std::nullopt;
  return status_;
}

void ReadAhead::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Without !done_, a finished read that is not yet taken would run again at once.
    begun_.wait(lock, [this] { return (inFlight_ && !done_) || stopping_; });
    if (stopping_) return;  // a read asked for and never taken need not happen
    const uint64_t position = position_;
    uint8_t* const buffer = buffer_;
    const uint32_t size = size_;
    lock.unlock();
    const bool read = PositionSource(source_, position) == STATUS_OK &&
                      (size == 0 || ReadItems(source_, buffer, size, 1) == 1);
    lock.lock();
    status_ = read ? STATUS_OK : STATUS_IO_ERROR;
    done_ = true;
    lock.unlock();
    ended_.notify_one();
    lock.lock();
  }
}

}  // namespace quorvex
