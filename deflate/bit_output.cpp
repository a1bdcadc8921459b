/*
 * Packs bit strings into 16-bit pairs and passes them through the stage to the owner. EmitBits
 * leaves at most 16 bits pending; AlignToByte flushes those, and EmitStoredBlock aligns first
 * because its lengths and data start on a byte boundary.
 */
#include "deflate/bit_output.h"

namespace quorvex {

namespace {

void StageByte(DeflateCompressor& compressor, uint32_t byte) {
  compressor.outputStage[compressor.stagedCount++] = static_cast<uint8_t>(byte);
}

// Drains when fewer than two bytes of room are left, then stages the low 16 bits of value.
void StageWord(DeflateCompressor& compressor, uint32_t value) {
  if (compressor.stagedCount >= compressor.stageCapacity - 1) DrainStage(compressor);
  StageByte(compressor, value & 0xFF);
  StageByte(compressor, (value >> 8) & 0xFF);
}

}  // namespace

void EmitBits(DeflateCompressor& compressor, uint32_t value, uint32_t length) {
  if (length < 1 || length > kMaxCodeLength) SetFailure(compressor, kFailInvalidLength);
  compressor.bitsEmitted += length;
  compressor.bitAccumulator |= value << compressor.accumulatedBitCount;
  compressor.accumulatedBitCount += length;
  if (compressor.accumulatedBitCount > 16) {
    // With 14 bits pending and a length of 5, the low 2 bits of value complete the pair and its
    // top 3 stay pending.
    StageWord(compressor, compressor.bitAccumulator);
    compressor.accumulatedBitCount -= 16;
    // Keeps the bits of value that did not fit.
    compressor.bitAccumulator = value >> (length - compressor.accumulatedBitCount);
  }
}

void AlignToByte(DeflateCompressor& compressor) {
  if (compressor.accumulatedBitCount > 8) {
    StageWord(compressor, compressor.bitAccumulator);
  } else if (compressor.accumulatedBitCount > 0) {
    if (compressor.stagedCount >= compressor.stageCapacity) DrainStage(compressor);
    StageByte(compressor, compressor.bitAccumulator & 0xFF);
  }
  DrainStage(compressor);
  compressor.bitAccumulator = 0;
  compressor.accumulatedBitCount = 0;
  // Counts the padding as emitted: 13 becomes 16.
  compressor.bitsEmitted = (compressor.bitsEmitted + 7) & ~7u;
}

void EmitStoredBlock(DeflateCompressor& compressor, uint8_t* data, uint32_t length) {
  AlignToByte(compressor);
  StageWord(compressor, length);
  StageWord(compressor, ~length);
  compressor.bitsEmitted += 32;
  DrainStage(compressor);
  // stagedCount doubles as the count for the direct write, so the stage must be drained before
  // this; the owner sets it back to 0.
  compressor.stagedCount = length;
  compressor.drainOutput(compressor.owner, data, &compressor.stagedCount);
  compressor.bitsEmitted += 8 * length;
}

}  // namespace quorvex
