/*
 * Sets up the reusable compressor record and runs it: both entry points go through one private
 * routine that rewires the callbacks and empties the bit output, then prepares the trees and the
 * matcher before the parse pulls any input.
 */
#include "deflate/deflate_compressor.h"

#include "deflate/huffman_trees.h"
#include "deflate/match_search.h"

namespace quorvex {

std::unique_ptr<DeflateCompressor> CreateCompressor() {
  // Value-initialised: the whole record, window included, starts zeroed.
  auto compressor = std::make_unique<DeflateCompressor>();
  // The descriptors point at trees inside this same record, so a copied record would still refer
  // to the original's trees.
  FillAlphabetInfo(*compressor);
  compressor->symbolCount = 0;
  compressor->distanceCount = 0;
  return compressor;
}

namespace {

uint32_t Compress(DeflateCompressor& compressor, void* owner, PullInputFn pull, DrainOutputFn drain,
                  int32_t level, uint8_t* stage, uint32_t stageCapacity, uint16_t* flagWord,
                  bool continuesStream) {
  // A failure text stays until overwritten, so the previous run's must go before the steps below
  // can store a new one.
  compressor.failureText = nullptr;
  compressor.continuesStream = continuesStream;
  compressor.pullInput = pull;
  compressor.drainOutput = drain;
  compressor.owner = owner;
  compressor.compressionLevel = level;

  compressor.outputStage = stage;
  compressor.stageCapacity = stageCapacity;
  // All four counts restart together, which makes the bit output invariant hold from the start: 8
  // * (0 + 0) + 0 == 0.
  compressor.stagedCount = 0;
  compressor.bitAccumulator = 0;
  compressor.accumulatedBitCount = 0;
  compressor.bitsEmitted = 0;

  ct_init(compressor);
  PrepareMatcher(compressor, level, flagWord);
  return LazyParse(compressor);
}

}  // namespace

uint32_t CompressEntry(DeflateCompressor& compressor, void* owner, PullInputFn pull,
                       DrainOutputFn drain, int32_t level, uint8_t* stage, uint32_t stageCapacity,
                       uint16_t* flagWord) {
  return Compress(compressor, owner, pull, drain, level, stage, stageCapacity, flagWord, false);
}

uint32_t CompressChunk(DeflateCompressor& compressor, void* owner, PullInputFn pull,
                       DrainOutputFn drain, int32_t level, uint8_t* stage, uint32_t stageCapacity,
                       uint16_t* flagWord, bool lastChunk) {
  // With lastChunk true this passes false, exactly the call CompressEntry makes.
  return Compress(compressor, owner, pull, drain, level, stage, stageCapacity, flagWord,
                  !lastChunk);
}

}  // namespace quorvex
