// Match search and the parse loops: the LZ77 side of the compressor.
//
// Structure. The input window holds 65536 bytes in two halves. Every position parsed (and, within
// limits, every position inside a match) is inserted into hash chains: chainStarts maps the 15-bit
// hash of the three bytes at a position to the most recent position inserted with that hash, and
// chainLinks, indexed by position modulo 32768, links each position to the one inserted before it
// with the same hash. The hash rolls: each insertion shifts the previous hash left by 5 and mixes
// in one new byte, so after three insertions in a row it depends only on the last three bytes.
//
// Properties the parse loops rely on:
// - Newest first: a chain lists positions by decreasing position, so the nearest matches are met
//   first, and a later candidate must be strictly longer to win.
// - Bounded: a search examines at most chainBudget candidates (a quarter of that once a match of
//   chainCutLength is held) and stops at once on a match of stopLength.
// - Window limit: no match reaches back more than 32506 bytes, so that 262 bytes of lookahead
//   always fit in front of the cursor. When the cursor reaches 65274 the upper half slides down
//   and every position, chain entry and held candidate moves with it (entries that fall out
//   become 0, which means none: position 0 never serves as a match source).
//
// Hot loop. The chain is walked four candidates at a time: a packed link holds the next four, so
// the walk waits for memory once per four steps instead of once per step. Within a group the
// lanes that are still in the window (and within the chain budget) are settled together without
// a branch per lane, and each of them is tested on two 16-bit comparisons (the two bytes that end
// the best match so far, then the first two bytes), which settles most candidates while touching
// only two cache lines. A candidate that fails that test cannot beat the best match, even one
// found earlier in its group, so only the survivors are examined in order. A survivor is compared
// 16 bytes at a time (8 without SSE2) from offset 3 (an equal hash and equal first two bytes imply
// an equal third byte), the first difference found with a count of trailing zeros. The comparison
// never reads past offset 258, which the slide threshold keeps inside the window; bytes past the
// valid input may take part, which never changes the stream because the parse loops cut every
// length to bytesAhead and a search stops on the first match that reaches the end of the input.
//
// Nothing held. Where the lazy parse holds no match (most positions of data that does not
// compress), it settles the search's first group of four lanes before the search, without a
// branch on whether a candidate exists; only when a lane agrees, or a second group would follow,
// does the search run (and settle that group again).
//
// Keyed chain (keyed_chain.h, which holds it and its upkeep). Once a search of the lazy parse
// holds a match as long as the key (4 or 8 bytes), only candidates that agree with the scan on the
// key can still win: the rest of the search walks the keyed chain, which lists those positions,
// passes over entries whose key only collides in the hash, and stops where the hash-chain walk
// would have (the window limit, the chain budget by rank, or a match of stopLength), so it finds
// exactly the match that walk finds. Every search counts the chain steps it took holding 4 and 8
// bytes; the counts decide whether the keyed chain is kept and on which key. It is brought up to
// the cursor before each use.
//
// Recording. A literal, the common symbol on data that does not compress, takes its own short
// path through the block buffers: the symbol byte, its weight, and a group-of-8 check.
#pragma once

#include <cstdint>

#include "deflate/deflate_compressor.h"

namespace quorvex {

// Checks the level, empties chainStarts, loads the level's LevelTuning row, marks the flag word
// (level 8 and above ORs 2, level 2 and below ORs 4; flagWord may be null) and fills the window.
void PrepareMatcher(DeflateCompressor& compressor, int32_t level, uint16_t* flagWord);

// Walks the chain from candidate and returns the best match length found at the cursor, at least
// heldLength; sets matchSource when it finds a longer one.
// Precondition: candidate is nonzero and at most 32506 bytes behind the cursor.
uint32_t SearchChain(DeflateCompressor& compressor, uint32_t candidate);

// Called whenever fewer than 262 bytes are ahead: slides the window when the cursor has reached
// 65274 (also after the end of input), then reads until 262 bytes are ahead or the input ends.
// Returns true when the window slid, so that a caller holding a position can move it.
bool SlideAndRead(DeflateCompressor& compressor);

// The parse for levels up to 3: a match found is sent at once. Returns the compressed size.
uint32_t GreedyParse(DeflateCompressor& compressor);

// The parse for levels 4 to 8: a match found is held for one position and sent only if the next
// position yields no longer one. Runs GreedyParse for levels up to 3. Returns the compressed size.
uint32_t LazyParse(DeflateCompressor& compressor);

}  // namespace quorvex
