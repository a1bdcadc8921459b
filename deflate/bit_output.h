// Bit output: the accumulator that packs codes into bytes, the stage that collects the bytes, and
// byte alignment and stored blocks.
//
// Bits fill each byte from the least significant bit up, and a value is packed least significant
// bit first (RFC 1951); Huffman codes are stored bit-reversed so that this sends them most
// significant bit first.
//
// The accumulator keeps 0..16 pending bits between calls. A call that pushes it above 16 stages
// exactly one pair of bytes, so bytes reach the stage in pairs. Before a pair is staged the stage
// is drained when fewer than two bytes of room are left; before a single byte, when none is left.
// Every alignment ends with a drain. With an even stage capacity the owner therefore receives
// full stages, plus the shorter writes made at alignments and stored blocks; a stored block's
// bytes go to the owner straight from the caller's memory (the window), without the stage.
//
// Invariant: 8 * (bytes handed to the owner + stagedCount) + accumulatedBitCount == bitsEmitted.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "deflate/deflate_compressor.h"

namespace quorvex {

// Appends length (1..15) bits of value; value must be below 2 to the power length.
void EmitBits(DeflateCompressor& compressor, uint32_t value, uint32_t length);

// Writes out the pending bits, pads to a byte boundary and drains the stage.
void AlignToByte(DeflateCompressor& compressor);

// Precondition: the stored block's 3 header bits have been emitted.
// Writes the rest of a stored block: alignment, LEN, NLEN, then length bytes at data, which are
// handed to the owner directly.
void EmitStoredBlock(DeflateCompressor& compressor, uint8_t* data, uint32_t length);

// Hands the staged bytes to the owner; the owner leaves stagedCount at 0.
inline void DrainStage(DeflateCompressor& compressor) {
  compressor.drainOutput(compressor.owner, compressor.outputStage, &compressor.stagedCount);
}

// A bit writer for the hot symbol loop. It keeps up to 64 pending bits in a register and stages
// several pairs at once, yet leaves exactly the state that EmitBits would have left: same bytes,
// same drains at the same places, same pending bits. Open it, emit, then Close() before any other
// bit output runs.
class BlockBitWriter {
 public:
  explicit BlockBitWriter(DeflateCompressor& compressor)
      : compressor_(compressor),
        accumulator_(compressor.bitAccumulator),
        count_(compressor.accumulatedBitCount),
        stage_(compressor.outputStage),
        staged_(compressor.stagedCount),
        pairLimit_(compressor.stageCapacity - 1),
        emitted_(0) {}

  // Precondition: at most 16 bits pending (true after Open and after every Settle), and at most
  // 48 bits emitted before the next Settle.
  void Emit(uint32_t value, uint32_t length) {
    if (length - 1 > kMaxCodeLength - 1) [[unlikely]] {
      SetFailure(compressor_, kFailInvalidLength);
    }
    accumulator_ |= uint64_t{value} << count_;
    count_ += length;
    emitted_ += length;
  }

  // Stages pairs until at most 16 bits are pending, as successive EmitBits calls would have.
  void Settle() {
    if (count_ <= 16) return;
    const uint32_t pairs = (count_ - 1) / 16;  // 1..3
    if constexpr (std::endian::native == std::endian::little) {
      // With 8 bytes of room every pair starts below pairLimit_, so none of them drains.
      if (staged_ + sizeof(uint64_t) <= pairLimit_ + 1) {
        std::memcpy(stage_ + staged_, &accumulator_, sizeof(uint64_t));
        staged_ += 2 * pairs;
        accumulator_ >>= 16 * pairs;
        count_ -= 16 * pairs;
        return;
      }
    }
    while (count_ > 16)
      StagePair();
  }

  // Writes the state back to the record.
  void Close() {
    Settle();
    compressor_.bitAccumulator = static_cast<uint32_t>(accumulator_);
    compressor_.accumulatedBitCount = count_;
    compressor_.stagedCount = staged_;
    compressor_.bitsEmitted += emitted_;
  }

 private:
  void StagePair() {
    if (staged_ >= pairLimit_) {
      compressor_.stagedCount = staged_;
      DrainStage(compressor_);
      staged_ = compressor_.stagedCount;
    }
    stage_[staged_] = static_cast<uint8_t>(accumulator_);
    stage_[staged_ + 1] = static_cast<uint8_t>(accumulator_ >> 8);
    staged_ += 2;
    accumulator_ >>= 16;
    count_ -= 16;
  }

  DeflateCompressor& compressor_;
  uint64_t accumulator_;
  uint32_t count_;
  uint8_t* stage_;
  uint32_t staged_;
  uint32_t pairLimit_;  // a pair is staged only below this; at or above it the stage drains
  uint32_t emitted_;
};

}  // namespace quorvex
