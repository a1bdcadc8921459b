// A stream read on a thread of its own, a few pieces ahead of its reader. A pipe's writer waits
// whenever the pipe is full; read in turn, it waits while the walk decodes, and the walk waits
// while it refills the pipe. Read ahead, both run at once.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "quorvex/stream_reader.h"

namespace quorvex::cli {

class ReadAheadInput final : public ForwardInput {
 public:
  // One read of the input each, of up to this many bytes (a pipe gives what it holds); at most
  // this many read and not yet used.
  static constexpr size_t kPieceSize = size_t{1} << 20;
  static constexpr size_t kPiecesAhead = 8;

  // Reads `input` on a new thread from now on; without one (none could be started), in turn.
  explicit ReadAheadInput(std::shared_ptr<ForwardInput> input);
  // The thread may be waiting in `input` for bytes that never come (a walk that stopped early on
  // a stream still open): it is left to finish on its own, with what it shares.
  ~ReadAheadInput() override;
  ReadAheadInput(const ReadAheadInput&) = delete;
  ReadAheadInput& operator=(const ReadAheadInput&) = delete;

  // As `input` gives them: the bytes in order, 0 at the end, none once it failed (after the bytes
  // before the failure).
  std::optional<size_t> Read(std::span<std::byte> into) override;

  struct Shared;

 private:
  std::shared_ptr<ForwardInput> input_;  // read in turn when no thread runs
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvex::cli
