// Where an archive goes when it is not a file of its own: a pipe, a socket, a caller's stream.
// Bytes go out once, in order; nothing written can be taken back or rewritten, so an archive
// written to a sink has the streaming layout (see ArchiveOutput::CreateOnSink).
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

}  // namespace quorvex
