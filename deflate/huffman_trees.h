// Huffman trees: the code tables and fixed codes, the recording of a block's symbols, and the
// construction of length-limited codes with the run-length coded header of a dynamic block.
//
// Recording (ct_tally): each literal or match is stored in the block buffers (one byte per
// symbol, one 16-bit distance per match, one kind bit per symbol) and counted in the weights of
// the adaptive trees, so that the block's codes can be built when it ends without another pass
// over the input. A block is flushed at 32767 symbols; above level 2 it is also flushed early
// when an estimate every 4096 symbols says the block already compresses its input to less than
// half and holds few matches.
//
// Building a code (MakeAlphabetCode): a binary heap of nodes ordered by weight, ties broken by
// subtree height (the shallower node ranks lower), is merged two nodes at a time; the nodes taken
// out are kept in order at the top of the heap array, so that parents come before their children.
// Lengths are then handed down from the root, cut to the alphabet's limit (15, or 7 for the code
// length code) and the counts per length repaired so that the code stays complete. Codes are
// assigned in canonical order and stored bit-reversed. While the lengths are assigned, the block's
// size with its own code and with the fixed code is summed, so the block form can be chosen
// without trial encoding.
//
// Invariants: every code built is complete (Kraft sum 1), with at least two symbols; a forced
// symbol never adds to the two sizes.
#pragma once

#include <cstdint>

#include "deflate/deflate_compressor.h"

namespace quorvex {

// Returns the low n bits of code (n >= 1) in reverse order.
uint32_t MirrorCode(uint32_t code, uint32_t n);

// Fills the three alphabet descriptors; part of creating the record.
void FillAlphabetInfo(DeflateCompressor& compressor);

// At the start of every entry: builds the code tables and the fixed trees, zeroes the output
// tally and starts the first block.
void ct_init(DeflateCompressor& compressor);

// Starts a new block: zero weights (end of block 1), zero sizes and counts.
void ResetBlock(DeflateCompressor& compressor);

// The distance code (0..29) of a distance minus 1, by table lookup.
inline uint32_t DistanceCode(const DeflateCompressor& compressor, uint32_t distanceMinusOne) {
  return distanceMinusOne < 256 ? compressor.distanceSymbol[distanceMinusOne]
                                : compressor.distanceSymbol[256 + ((distanceMinusOne >> 7) & 0xFF)];
}

// The estimate made every 4096 symbols above level 2; nonzero when the block should end now.
bool EarlyFlushWanted(const DeflateCompressor& compressor);

// Closes a group of 8 symbols: stores its kind bits and, every 4096 symbols, makes the early-flush
// estimate. symbolCount is the count with the group's last symbol. Returns true when the block
// must be flushed now.
bool CloseKindGroup(DeflateCompressor& compressor, uint32_t symbolCount);

// Records a literal byte; returns true when the block must be flushed now (see ct_tally).
inline bool TallyLiteral(DeflateCompressor& compressor, uint32_t literal) {
  // Fields are read into locals before the byte store below, which may alias any of them.
  const uint32_t index = compressor.symbolCount;
  const uint32_t symbolCount = index + 1;
  compressor.adaptiveLiteralTree[literal & 0xFF].weight++;
  compressor.symbolCount = symbolCount;
  compressor.symbolBytes[index] = static_cast<uint8_t>(literal);
  // A literal adds no match, so the distance buffer cannot have filled here.
  if ((symbolCount & 7) == 0) [[unlikely]]
    return CloseKindGroup(compressor, symbolCount);
  return symbolCount == kMaxBlockSymbols;
}

// Records a match (matchDistance 1..32506, lengthMinusThree 0..255); returns true when the block
// must be flushed now (see ct_tally).
inline bool TallyMatch(DeflateCompressor& compressor, uint32_t matchDistance,
                       uint32_t lengthMinusThree) {
  const uint32_t index = compressor.symbolCount;
  const uint32_t symbolCount = index + 1;
  const uint16_t distanceMinusOne = static_cast<uint16_t>(matchDistance - 1);
  const uint32_t distanceCode = DistanceCode(compressor, distanceMinusOne);
  if (distanceMinusOne >= kMaxDistance || static_cast<uint16_t>(lengthMinusThree) > 255 ||
      distanceCode >= kDistanceSymbols) [[unlikely]] {
    SetFailure(compressor, kFailBadMatch);
  }
  compressor
      .adaptiveLiteralTree[kFirstLengthSymbol + compressor.lengthSymbol[lengthMinusThree & 0xFF]]
      .weight++;
  compressor.adaptiveDistanceTree[distanceCode].weight++;
  const uint32_t distanceCount = compressor.distanceCount;
  compressor.distances[distanceCount] = distanceMinusOne;
  compressor.distanceCount = distanceCount + 1;
  compressor.kindByte = static_cast<uint8_t>(compressor.kindByte | (1u << (index & 7)));
  compressor.symbolCount = symbolCount;
  compressor.symbolBytes[index] = static_cast<uint8_t>(lengthMinusThree);
  if ((symbolCount & 7) == 0 && CloseKindGroup(compressor, symbolCount)) return true;
  return symbolCount == kMaxBlockSymbols || distanceCount + 1 == kSymbolCapacity;
}

// Records one symbol of the block: a literal (matchDistance 0, lengthOrLiteral the byte) or a
// match (matchDistance 1..32506, lengthOrLiteral = length - 3, 0..255). Returns true when the
// block must be flushed now: it holds 32767 symbols, or (above level 2) the estimate made every
// 4096 symbols says so. The early-flush estimate reads compressor.cursor, which the parse loop
// keeps current.
inline bool ct_tally(DeflateCompressor& compressor, uint32_t matchDistance,
                     uint32_t lengthOrLiteral) {
  return matchDistance == 0 ? TallyLiteral(compressor, lengthOrLiteral)
                            : TallyMatch(compressor, matchDistance, lengthOrLiteral);
}

// Builds the code of one alphabet from the block's weights; adds its sizes to dynamicBits and,
// for an alphabet with a fixed code, fixedBits. Sets info.highestUsed.
void MakeAlphabetCode(DeflateCompressor& compressor, AlphabetInfo& info);

// Hands the lengths down from the root, cut to info.lengthLimit, and repairs the counts.
void AssignCodeLengths(DeflateCompressor& compressor, AlphabetInfo& info);

// Assigns canonical codes, bit-reversed, to symbols 0..highest from their lengths and
// codesPerLength.
void AssignCodes(DeflateCompressor& compressor, TreeNode* tree, int32_t highest);

// Counts the run-length coded lengths of symbols 0..highest into codeLengthTree's weights, and
// marks node highest + 1 with a length that equals no length (EmitLengthRuns relies on it).
void TallyLengthRuns(DeflateCompressor& compressor, TreeNode* tree, int32_t highest);

// Sends the lengths of symbols 0..highest as TallyLengthRuns counted them.
void EmitLengthRuns(DeflateCompressor& compressor, const TreeNode* tree, int32_t highest);

// Builds the code length code; returns the index into kCodeLengthOrder of the last code length
// code length to send (at least 2) and adds the dynamic header's size to dynamicBits.
int32_t PrepareLengthCode(DeflateCompressor& compressor);

// Sends a dynamic block's header after its 3 block-header bits.
void EmitTreeHeader(DeflateCompressor& compressor, int32_t literalSymbolsSent,
                    int32_t distanceSymbolsSent, int32_t lengthSymbolsSent);

}  // namespace quorvex
