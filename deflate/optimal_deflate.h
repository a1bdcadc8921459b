// A near-optimal deflate of a whole buffer: the smallest streams this project writes, for the
// levels above 8 of the archive commands.
//
// Algorithm:
// - Match finding: a binary tree of the strings starting at each position in the window (keyed
//   by a hash of their first 3 bytes), searched and updated in one descent per position. The
//   descent finds every match length that improves on the lengths before it, each with the
//   nearest string that has it, so that the parse can weigh all of them. After a match of the
//   nice length the positions inside it only update the tree.
// - Parse: the input is taken in segments; each segment's matches are kept, and the cheapest
//   path through them (shortest path on the costs of literal, length and distance symbols) is
//   found backwards from the segment's end. The first pass prices symbols by the statistics of
//   a lazy parse (the longest match unless the next position has a longer one); each further
//   pass by the symbol statistics of the path before it. The cheapest path seen (by its exact
//   encoded size) is kept.
// - Blocks: the first pass's path is split into blocks where the split saves bits (each half
//   with its own codes and header, estimated), recursively; each block is then parsed again on
//   its own statistics. The better path is split again (a split found on a better path is a
//   better split), each block parsed once more, and sent in the cheapest form: dynamic, fixed
//   or stored; a dynamic header takes the cheapest choice of repeat codes.
// - Codes: length-limited Huffman codes by package-merge, so every code is optimal under its
//   limit and complete.
//
// The output depends on the input and the settings alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvex {

// The defaults are the archive commands' highest level. Searches deeper than 48 nodes gain a few
// hundredths of a percent at most; each pass beyond those gains about a third of the one before
// (under a tenth of a percent), at a sixth of the time each.
struct OptimalDeflateSettings {
  // Tree nodes visited per position: more finds more distant alternatives, at a cost in time
  // that grows with it on repetitive data.
  uint32_t searchDepth = 48;
  // A match at least this long (3..258) ends the search at its position, and the positions it
  // covers are not searched.
  uint32_t niceLength = 258;
  // Parse passes per block after the first split (1..), each pricing symbols by the path before
  // it; one more follows the second split.
  uint32_t passes = 2;
};

// Replaces `output` with `input` deflated. When `last`, the stream ends with a final block;
// otherwise its last block is not final and an empty stored block follows, so the output ends
// byte-aligned at a block boundary and a stream can continue after it. The output refers to
// nothing before `input`.
// Precondition: input.size() < 2^31.
void OptimalDeflate(std::span<const uint8_t> input, bool last,
                    const OptimalDeflateSettings& settings, std::vector<uint8_t>& output);

}  // namespace quorvex
