#include "cli/read_ahead_input.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::cli {

// Invariants: `ready` holds the pieces read and not yet used, in order, the first of them used up
// to `used`; a piece of no bytes is the stream's end (`failed`: its failure) and the last one
// read; `ready.size() <= kPiecesAhead`. Every buffer holds kPieceSize bytes; those of used pieces
// wait in `spare` for the next reads, so none is allocated or cleared again.
struct ReadAheadInput::Shared {
  struct Piece {
    std::vector<std::byte> buffer;
    size_t size = 0;
    bool failed = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Piece> ready;
  std::vector<std::vector<std::byte>> spare;
  size_t used = 0;
  bool stopping = false;
};

namespace {

void ReadPieces(const std::shared_ptr<ForwardInput>& input,
                const std::shared_ptr<ReadAheadInput::Shared>& shared) {
  using Piece = ReadAheadInput::Shared::Piece;
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait(lock, [&] {
        return shared->stopping || shared->ready.size() < ReadAheadInput::kPiecesAhead;
      });
      if (shared->stopping) return;
      if (!shared->spare.empty()) {
        piece.buffer = std::move(shared->spare.back());
        shared->spare.pop_back();
      }
    }
    try {
      if (piece.buffer.empty()) piece.buffer.resize(ReadAheadInput::kPieceSize);
      const std::optional<size_t> read = input->Read(piece.buffer);
      piece.failed = !read;
      piece.size = read ? std::min(*read, piece.buffer.size()) : 0;
    } catch (...) {
      piece.size = 0;
      piece.failed = true;
    }
    const bool last = piece.size == 0;
    {
      const std::lock_guard lock(shared->mutex);
      shared->ready.push_back(std::move(piece));
    }
    shared->changed.notify_all();
    if (last) return;
  }
}

}  // namespace

ReadAheadInput::ReadAheadInput(std::shared_ptr<ForwardInput> input) : input_(std::move(input)) {
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([input = input_, shared] { ReadPieces(input, shared); }).detach();
    shared_ = std::move(shared);
  } catch (const std::system_error&) {
    // No thread: Read reads in turn.
  }
}

ReadAheadInput::~ReadAheadInput() {
  if (!shared_) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
}

std::optional<size_t> ReadAheadInput::Read(std::span<std::byte> into) {
  if (!shared_) return input_->Read(into);
  size_t given = 0;
  std::unique_lock lock(shared_->mutex);
  while (given < into.size()) {
    // What has come is given at once; the wait is only for a first byte.
    if (shared_->ready.empty()) {
      if (given > 0) break;
      shared_->changed.wait(lock, [&] { return !shared_->ready.empty(); });
    }
    Shared::Piece& piece = shared_->ready.front();
    if (piece.size == 0) {  // the end, or the failure, stays for every later Read
      if (given > 0) break;
      if (piece.failed) return std::nullopt;
      return 0;
    }
    const size_t count = std::min(into.size() - given, piece.size - shared_->used);
    std::copy_n(piece.buffer.begin() + static_cast<std::ptrdiff_t>(shared_->used), count,
                into.begin() + static_cast<std::ptrdiff_t>(given));
    given += count;
    shared_->used += count;
    if (shared_->used == piece.size) {
      shared_->spare.push_back(std::move(piece.buffer));
      shared_->ready.pop_front();
      shared_->used = 0;
      shared_->changed.notify_all();
    }
  }
  return given;
}

}  // namespace quorvex::cli
