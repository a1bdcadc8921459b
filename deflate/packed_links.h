// Packed chain links: the form in which both chains of the match search, the hash chains
// (DeflateCompressor::chainLinks) and the keyed chain (KeyedChain::links), link a window position
// to the positions before it; the slide that moves a table of positions with the window; and the
// unaligned loads with which both compare window bytes.
//
// Layout of a link (uint64_t): four 16-bit window positions, nearest first.
//   bits  0..15  the previous position in the chain (0 = none)
//   bits 16..31  the one before that
//   bits 32..47  and the one before that
//   bits 48..63  and the one before that
// A position's link is its predecessor's link shifted up by one lane with the predecessor in the
// low lane (LinkAfter), so one load yields four steps of the chain. A walk ends at its first lane
// at or below the window limit (a lane of 0 always is): positions fall strictly along a chain, and
// the lanes after that one may hold positions left over from earlier chains or entries.
//
// Invariant: window positions are below 65536, so a lane holds each one exactly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "deflate/deflate_constants.h"

namespace quorvex {

inline constexpr uint32_t kLaneBits = 16;
inline constexpr uint32_t kLaneMask = 0xFFFF;
inline constexpr uint32_t kLastLane = 3;

// The position in lane `lane` (0..3) of a packed link.
inline uint32_t Lane(uint64_t link, uint32_t lane) {
  return static_cast<uint32_t>(link >> (kLaneBits * lane)) & kLaneMask;
}

// The link of a position whose predecessor in its chain is previous: previous and the three
// nearest predecessors of previous, from the table `links` (the hash chains' or the keyed chain's).
inline uint64_t LinkAfter(const uint64_t* links, uint32_t previous) {
  return (links[previous & kWindowMask] << kLaneBits) | previous;
}

// A window position after a slide: 32768 lower, or 0 (none) once it falls out.
inline uint32_t SlidPosition(uint32_t position) {
  return std::max(position, kHalfWindow) - kHalfWindow;
}

// Slides every 16-bit position of a table (a table of chain heads, or of links seen as lanes):
// 32768 lower, or 0 once it falls out. That is an unsigned subtraction of 32768 that saturates at
// 0, which SSE2 does for eight lanes in one instruction; the portable form clears the top bit of
// lanes at or above 32768 and zeroes the others.
// Precondition: size is a multiple of 16 bytes.
inline void SlideTable(void* table, size_t size) {
  auto* bytes = static_cast<uint8_t*>(table);
#if defined(__SSE2__)
  const __m128i half = _mm_set1_epi16(static_cast<int16_t>(kHalfWindow));
  for (size_t at = 0; at < size; at += sizeof(__m128i)) {
    auto* lanes = reinterpret_cast<__m128i*>(bytes + at);
    _mm_storeu_si128(lanes, _mm_subs_epu16(_mm_loadu_si128(lanes), half));
  }
#else
  constexpr uint64_t kLaneHighBits = 0x8000'8000'8000'8000;
  for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
    uint64_t lanes;
    std::memcpy(&lanes, bytes + at, sizeof lanes);
    lanes &= ((lanes & kLaneHighBits) >> 15) * 0x7FFF;
    std::memcpy(bytes + at, &lanes, sizeof lanes);
  }
#endif
}

// Unaligned loads of window bytes, in the machine's byte order.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace quorvex
