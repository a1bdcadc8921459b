// Reads an entry's next chunk of compressed bytes on a second thread while the calling thread
// decodes the current one: on two cores, copying the archive's bytes out of the page cache then
// costs the decoding thread nothing.
//
// One read is in flight at a time. Between Begin and Take the source belongs to the reading
// thread, and the caller touches neither it nor the buffer. A read that fails is reported by the
// Take that asks for it, where reading the chunk then would have failed, so every result is what
// reading in turn gives; a read begun but never taken changes nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "reader/archive_source.h"
#include "reader/reader_status.h"

namespace quorvex {

class ReadAhead {
 public:
  explicit ReadAhead(ArchiveSource& source);
  ~ReadAhead();  // waits for a read in flight
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // False where no thread could be started: the caller reads in turn.
  bool Started() const { return thread_.joinable(); }

  // Starts reading `size` bytes at file position `position` into `buffer`.
  // Precondition: Started(), and no read in flight.
  void Begin(uint64_t position, uint8_t* buffer, uint32_t size);

  // Waits for the read in flight. When it was of `size` bytes at `position`: STATUS_OK once all
  // arrived, STATUS_IO_ERROR when the source could not be positioned or read in full. None when
  // no such read was begun: the caller reads itself.
  std::optional<ReaderStatus> Take(uint64_t position, uint32_t size);

 private:
  void Run();  // the reading thread

  ArchiveSource& source_;
  std::mutex mutex_;
  std::condition_variable begun_;  // a read was asked for, or stopping began
  std::condition_variable ended_;  // the read asked for has ended
  bool inFlight_ = false;          // asked for and not yet taken
  bool done_ = false;
  bool stopping_ = false;
  uint64_t position_ = 0;
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
  ReaderStatus status_ = STATUS_OK;
  std::thread thread_;
};

}  // namespace quorvex
