// Block flushing: when the parse ends a block, its codes are built, the three forms RFC 1951
// allows are sized from the bit counts gathered while building them, and the cheapest is sent.
//
// The choice, in whole bytes with the 3 header bits: a stored block wins whenever it is no larger
// than the better coded form (its 4 length bytes included) and its input is still in the window;
// between the coded forms the fixed codes win ties. The running tally of the compressed size is
// checked against the bits really emitted after every block.
//
// Invariant: after the final block the stream is byte-aligned and fully drained, and the tally
// equals bitsEmitted / 8.
#pragma once

#include <cstdint>

#include "deflate/deflate_compressor.h"

namespace quorvex {

// Ends the current block and starts the next one. data points at the block's input in the window,
// or is null when the block's start has slid out (then it cannot be stored); coveredLength is the
// number of input bytes the block covers. For the final block the output is aligned and drained.
// Returns the compressed size in bytes accounted so far; after the final block, the entry's size.
uint32_t FinishBlock(DeflateCompressor& compressor, uint8_t* data, uint32_t coveredLength,
                     uint32_t finalBlock);

// Sends the block's symbols with the given pair of trees (fixed or adaptive), then end of block.
void EmitBlockSymbols(DeflateCompressor& compressor, const TreeNode* literalCode,
                      const TreeNode* distanceCode);

}  // namespace quorvex
