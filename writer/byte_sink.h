// Where an archive goes when it is not a file of its own. A ByteSink (a pipe, a socket, a caller's
// stream) takes bytes once, in order; nothing written can be taken back or rewritten, so an
// archive written to it has the streaming layout (see ArchiveOutput::CreateOnSink). A
// PositionedSink (a caller's seekable storage, a buffer of fixed size) is written as a file is,
// going back to complete local headers, so the archive has a file's layout and bytes.
#pragma once

#include <cstdint>
#include <span>

namespace quorvex {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes`. False when they could not all be taken; the archive is then broken.
  virtual bool Write(std::span<const uint8_t> bytes) = 0;
  // After the archive's last byte. False when the bytes could not be delivered in the end.
  virtual bool Finish() = 0;
};

class PositionedSink {
 public:
  virtual ~PositionedSink() = default;
  // Writes all of `bytes` at `offset`, which is never past the end of what was written before.
  // False when they could not all be written; the archive is then broken.
  virtual bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  // After the archive's last byte: it is the first `size` bytes; anything written past them
  // belongs to entries that were taken back. False when it could not be completed.
  virtual bool Finish(uint64_t size) = 0;
};

}  // namespace quorvex
