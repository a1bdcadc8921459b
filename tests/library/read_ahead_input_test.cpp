// The program's read-ahead of standard input gives the stream's bytes exactly as reading in turn
// does: in order, then the end or the failure, for every later read too; and dropping it while
// its thread waits on a stream that is still open does not wait with it.
#include "cli/read_ahead_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvex::cli {
namespace {

// Gives `bytes` in reads of the sizes listed in turn (the last size again and again), then the
// end, or (with `fails`) a failure.
class ScriptedInput : public ForwardInput {
 public:
  ScriptedInput(std::vector<std::byte> bytes, std::vector<size_t> sizes, bool fails)
      : bytes_(std::move(bytes)), sizes_(std::move(sizes)), fails_(fails) {}
  std::optional<size_t> Read(std::span<std::byte> into) override {
    if (at_ == bytes_.size()) {
      if (fails_) return std::nullopt;
      return 0;
    }
    const size_t size = sizes_[std::min(call_++, sizes_.size() - 1)];
    const size_t count = std::min({size, into.size(), bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, into.begin());
    at_ += count;
    return count;
  }

 private:
  std::vector<std::byte> bytes_;
  std::vector<size_t> sizes_;
  bool fails_;
  size_t at_ = 0;
  size_t call_ = 0;
};

std::vector<std::byte> Stream(size_t size) {
  const test::Bytes random = test::RandomBytes(size, 11);
  std::vector<std::byte> bytes(size);
  std::transform(random.begin(), random.end(), bytes.begin(),
                 [](uint8_t b) { return std::byte{b}; });
  return bytes;
}

TEST(ReadAheadInput, GivesTheStreamThenItsEndOrFailure) {
  // Far more than the pieces held ahead, in reads smaller and larger than a piece.
  const std::vector<std::byte> bytes = Stream(ReadAheadInput::kPieceSize * 13 + 777);
  for (const bool fails : {false, true}) {
    ReadAheadInput input(std::make_shared<ScriptedInput>(
        bytes, std::vector<size_t>{1, 5000, ReadAheadInput::kPieceSize * 3, 70000}, fails));
    std::vector<std::byte> got;
    std::vector<std::byte> piece(ReadAheadInput::kPieceSize + 3);
    std::optional<size_t> read;
    for (size_t call = 0;; ++call) {
      // Reads of a few bytes and of more than a piece, in turn.
      const size_t asked = call % 2 == 0 ? 7 : piece.size();
      read = input.Read(std::span(piece).first(asked));
      if (!read || *read == 0) break;
      ASSERT_LE(*read, asked);
      got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*read));
    }
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
    EXPECT_EQ(read.has_value(), !fails);
    EXPECT_EQ(input.Read(piece).has_value(), !fails) << "the end stays";
  }
}

// A stream that gives nothing until it is let go, as a pipe whose writer is still at work.
class HeldInput : public ForwardInput {
 public:
  std::optional<size_t> Read(std::span<std::byte>) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    returned_ = true;
    changed_.notify_all();
    return 0;
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitUntilEntered() { return WaitFor(entered_); }
  bool WaitUntilReturned() { return WaitFor(returned_); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  bool returned_ = false;

  bool WaitFor(const bool& flag) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return flag; });
  }
};

TEST(ReadAheadInput, DroppedWhileItsThreadWaits) {
  auto held = std::make_shared<HeldInput>();
  {
    ReadAheadInput input(held);
    ASSERT_TRUE(held->WaitUntilEntered());
  }  // returns although the read on its thread has not
  held->Release();
  EXPECT_TRUE(held->WaitUntilReturned());
}

}  // namespace
}  // namespace quorvex::cli
