// The keyed chain: a second chain over the window positions, by a hash of their first 4 or 8
// bytes (the key), and the counts that decide whether it is kept and on which key. Part of the
// compressor record (DeflateCompressor::keyedChain); match_search.cpp walks it.
//
// Why. Once a search holds a match as long as the key, only candidates that agree with the scan
// on the key can still win. The keyed chain lists those positions (and the few whose key only
// collides in the hash) in the same newest-first order as the hash chain, so the rest of the
// search may walk it instead and pass over everything else. A position that agrees on the key
// has the scan's three-byte hash, so it lies on the scan's hash chain too; its rank on that chain
// tells how many steps down it lies, so the keyed walk stops exactly where the hash-chain walk
// would (window limit, chain budget, or a match of stopLength) and finds the same match.
//
// Structure. heads maps a key hash to the newest position keyed with it; links, indexed by
// position modulo 32768, holds the four positions keyed before that one with the same key hash,
// packed as the hash chains' links are (packed_links.h); hashChainRanks, indexed the same way,
// holds each position's rank on its hash chain: one more than the rank of the position before it
// on that chain, modulo 65536.
//
// Invariants:
// - Every position in [coveredFrom, coveredTo) is keyed on keyLength bytes; coveredFrom ==
//   coveredTo: nothing is keyed. A keyed chain leads only to positions of that range, then to 0.
// - Two positions of one hash chain inside the range are (difference of their ranks, modulo
//   65536) steps apart on it; ranks of positions outside the range mean nothing.
// - The range only grows at the top (MakeReady). A range that no longer reaches the window limit,
//   or another key, is rebuilt from the window limit; on a slide every position moves with the
//   window, as the hash chains' do.
// - It serves the lazy parse only, which inserts every position behind the cursor into the hash
//   chains, so that the ranks count every step a hash-chain walk would take.
//
// Upkeep pays only where searches walk long chains holding matches of 4 bytes or more: those are
// the steps the keyed walk passes over. The searches count them (CountSteps), over the positions
// since the last slide and the half window before it; every kDecisionSpan positions
// (keyed_chain.cpp) the counts decide whether the next searches walk the keyed chain, on the 8-byte
// key where many of the steps hold 8 bytes or more, on the 4-byte key otherwise.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "deflate/deflate_constants.h"

namespace quorvex {

// Key lengths: the keyed walk takes over once the best match is as long as the key. The quad key
// serves where the searches spend their steps holding matches of 4 to 7 bytes, the oct key where
// they spend them holding longer ones (a chain of 8-byte agreements is much shorter).
inline constexpr uint32_t kQuadKey = 4;
inline constexpr uint32_t kOctKey = 8;

// The bytes of a Load64 that a key of keyLength (4 or 8) bytes covers, in either byte order.
inline uint64_t KeyMask(uint32_t keyLength) {
  if (keyLength == kOctKey) return ~uint64_t{0};
  return std::endian::native == std::endian::little ? 0xFFFF'FFFF : 0xFFFF'FFFF'0000'0000;
}

// When one search first held a match of 4 bytes or more, and of 8 or more: the chain steps it had
// walked by then (kNotYet while it has not).
struct StepTally {
  static constexpr uint32_t kNotYet = ~uint32_t{0};
  uint32_t quadFrom;
  uint32_t octFrom;

  explicit StepTally(uint32_t best)
      : quadFrom(best >= kQuadKey ? 0 : kNotYet), octFrom(best >= kOctKey ? 0 : kNotYet) {}
  void Note(uint32_t best, uint32_t steps) {
    if (best >= kQuadKey) quadFrom = std::min(quadFrom, steps);
    if (best >= kOctKey) octFrom = std::min(octFrom, steps);
  }
};

// Chain steps that searches walked (or, on the keyed chain, passed over) once their best match
// was 4 bytes or longer, and of those once it was 8 or longer. Saturate at 2^30.
struct StepCounts {
  uint32_t quad;
  uint32_t oct;
};

struct KeyedChain {
  // --- The decision and the counts behind it. Read (and the counts written) by every search of
  // the lazy parse; the record places them beside its own search fields.
  //
  // The key the searches at positions below decidedUntil walk with: 4 or 8; 0 = none.
  uint32_t chosenKeyLength;
  uint32_t decidedUntil;
  StepCounts stepsSinceSlide;     // counted from sinceSlideFrom on
  StepCounts stepsBeforeSlide;    // counted over the half window before the last slide
  uint32_t sinceSlideFrom;        // the cursor after the last slide, or 0
  uint32_t positionsBeforeSlide;  // positions stepsBeforeSlide covers: 0 before the first slide

  // --- The chain
  uint32_t keyLength;    // the key of the positions keyed: 4 or 8 (0 before the first)
  uint32_t coveredFrom;  // positions [coveredFrom, coveredTo) are keyed
  uint32_t coveredTo;
  uint64_t links[kHalfWindow];           // position % 32768 -> four previous, same key hash
  uint16_t heads[kKeyHashSize];          // key hash -> most recent position keyed (0 = none)
  uint16_t hashChainRanks[kHalfWindow];  // position % 32768 -> its rank on its hash chain

  // Per entry, before the first search: nothing keyed, nothing counted, nothing decided.
  void Reset();

  // The key that the search at cursor walks the keyed chain with; 0 for none. Decides afresh once
  // cursor reaches decidedUntil.
  uint32_t KeyLengthAt(uint32_t cursor) {
    if (cursor >= decidedUntil) Decide(cursor);
    return chosenKeyLength;
  }

  // Sets chosenKeyLength from the counts, for the searches at cursor and the next kDecisionSpan
  // positions.
  void Decide(uint32_t cursor);

  // Adds the steps of a search that walked steps in all to stepsSinceSlide.
  void CountSteps(const StepTally& tally, uint32_t steps) {
    constexpr uint32_t kCeiling = uint32_t{1} << 30;
    if (steps > tally.quadFrom) {
      stepsSinceSlide.quad = std::min(stepsSinceSlide.quad + (steps - tally.quadFrom), kCeiling);
    }
    if (steps > tally.octFrom) {
      stepsSinceSlide.oct = std::min(stepsSinceSlide.oct + (steps - tally.octFrom), kCeiling);
    }
  }

  // Makes the chain hold every position from max(limit, 1) through cursor, keyed on key bytes
  // (4 or 8). window and chainLinks: the record's, whose chains hold every position up to cursor.
  void MakeReady(const uint8_t* window, const uint64_t* chainLinks, uint32_t cursor, uint32_t limit,
                 uint32_t key);

  // After the window slid down by a half: moves the keyed positions with it (or drops the range
  // when none stays in the window), makes the counts so far the half before, and asks for a new
  // decision. cursor: the cursor after the slide.
  void Slide(uint32_t cursor);
};

}  // namespace quorvex
