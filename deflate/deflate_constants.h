// Fixed sizes and limits of the compressor, and the table of search parameters per level.
//
// Every number that shapes the stream lives here, so that the relations between them can be
// checked at compile time. Changing any of them changes the stream, which is part of the file
// format: treat them as fixed.
#pragma once

#include <array>
#include <cstdint>

namespace quorvex {

// --- DEFLATE alphabets ---------------------------------------------------------------------------

inline constexpr int kLengthCodes = 29;           // length codes 257..285
inline constexpr int kLiteralSymbols = 286;       // 256 literals, end of block, 29 length codes
inline constexpr int kFixedLiteralSymbols = 288;  // the fixed code also names 286 and 287
inline constexpr int kDistanceSymbols = 30;
inline constexpr int kCodeLengthSymbols = 19;
inline constexpr int kEndOfBlock = 256;
inline constexpr int kFirstLengthSymbol = 257;

// Nodes of an adaptive tree: the leaves, then one inner node fewer than leaves.
inline constexpr int kLiteralTreeNodes = 2 * kLiteralSymbols + 1;        // 573
inline constexpr int kDistanceTreeNodes = 2 * kDistanceSymbols + 1;      // 61
inline constexpr int kCodeLengthTreeNodes = 2 * kCodeLengthSymbols + 1;  // 39
inline constexpr int kHeapSize = kLiteralTreeNodes;  // the heap serves the largest alphabet

inline constexpr int kMaxCodeLength = 15;           // literal/length and distance codes
inline constexpr int kMaxCodeLengthCodeLength = 7;  // the code length code

// Code length symbols for runs (RFC 1951 3.2.7).
inline constexpr int kRepeatPrevious = 16;     // 3..6 copies of the previous length, 2 extra bits
inline constexpr int kRepeatZero3To10 = 17;    // 3..10 zeros, 3 extra bits
inline constexpr int kRepeatZero11To138 = 18;  // 11..138 zeros, 7 extra bits

inline constexpr std::array<uint8_t, kLengthCodes> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint8_t, kDistanceSymbols> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which a dynamic header sends the code length code's lengths.
inline constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// --- Block header and block buffers
// ---------------------------------------------------------------

inline constexpr uint32_t kBlockStored = 0;  // block type in bits 1..2 of the 3 header bits
inline constexpr uint32_t kBlockFixed = 2;
inline constexpr uint32_t kBlockDynamic = 4;
inline constexpr uint32_t kBlockHeaderBits = 3;
inline constexpr uint32_t kStoredLengthBytes = 4;  // LEN and NLEN of a stored block

inline constexpr uint32_t kSymbolCapacity = 32768;   // symbolBytes and distances
inline constexpr uint32_t kMaxBlockSymbols = 32767;  // a block is flushed when it holds this many
inline constexpr uint32_t kKindByteCapacity = kSymbolCapacity / 8;
inline constexpr uint32_t kEarlyFlushInterval = 4096;  // symbols between early-flush estimates
inline constexpr int32_t kEarlyFlushMinLevel = 3;      // levels below this never flush early

// --- Window and matching -------------------------------------------------------------------------

inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 258;
inline constexpr uint32_t kHalfWindow = 32768;
inline constexpr uint32_t kWindowSize = 2 * kHalfWindow;  // 65536
inline constexpr uint32_t kWindowMask = kHalfWindow - 1;  // position -> chainLinks slot
inline constexpr uint32_t kHashBits = 15;
inline constexpr uint32_t kHashSize = 1u << kHashBits;
inline constexpr uint32_t kHashMask = kHashSize - 1;
inline constexpr uint32_t kHashShift = 5;
// Hash width of the keyed chain (four or eight leading bytes).
inline constexpr uint32_t kKeyHashBits = 15;
inline constexpr uint32_t kKeyHashSize = 1u << kKeyHashBits;
// Least bytes ahead of the cursor before a parse step, unless the input is exhausted.
inline constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
// Farthest distance a match may reach back: the window half less the lookahead.
inline constexpr uint32_t kMaxDistance = kHalfWindow - kMinLookahead;  // 32506
// The window slides by half once the cursor reaches this.
inline constexpr uint32_t kSlideThreshold = kHalfWindow + kMaxDistance;  // 65274
// The lazy parse refuses length-3 matches farther back than this.
inline constexpr uint32_t kFarLength3Distance = 4096;
// Levels at or below this run the greedy parse.
inline constexpr int32_t kLastGreedyLevel = 3;

inline constexpr uint32_t kDefaultStageCapacity = 16384;

// Bits of the ZIP general-purpose flag word that tell how hard a deflated entry was packed.
inline constexpr uint16_t kFlagMaximumCompression = 2;
inline constexpr uint16_t kFlagFastCompression = 4;

// --- Search parameters per level
// -------------------------------------------------------------------

// One row per level. A longer chain and a higher lazy limit find more and longer matches at the
// cost of time; stopLength trades the last few percent of size for speed on repetitive input.
struct LevelTuning {
  uint32_t chainCutLength;  // held match at least this long: search only a quarter of the chain
  uint32_t lazyLimit;       // lazy: search only while the held match is shorter; greedy: insert the
                            // positions inside a match only when it is at most this long
  uint32_t stopLength;      // a search ends at once on a match at least this long
  uint32_t chainBudget;     // most chain entries one search examines
};

inline constexpr int32_t kMinLevel = 1;
inline constexpr int32_t kMaxLevel = 8;

// clang-format off
inline constexpr std::array<LevelTuning, kMaxLevel + 1> kLevelTuning = {{
    //  cut  lazy  stop  chain      level  parse
    {    0,    0,    0,     0},  // 0      (not a level; never used)
    {    4,    4,    8,     4},  // 1      greedy
    {    4,    5,   16,     8},  // 2      greedy
    {    4,    6,   32,    32},  // 3      greedy
    {    4,    4,   16,    16},  // 4      lazy
    {    8,   16,   32,    32},  // 5      lazy
    {    8,   16,  128,   128},  // 6      lazy
    {    8,   32,  128,   256},  // 7      lazy
    {   32,  128,  258,  1024},  // 8      lazy
}};
// clang-format on

// --- Relations other files rely on
// ----------------------------------------------------------------

static_assert(kMaxDistance == 32506 && kSlideThreshold == 65274 && kMinLookahead == 262);
static_assert(kHashShift * kMinMatch >= kHashBits, "the rolling hash must forget old bytes");
static_assert(kSlideThreshold + kMaxMatch < kWindowSize,
              "a search at the slide threshold compares only bytes inside the window");
static_assert(kMaxBlockSymbols < kSymbolCapacity && kKindByteCapacity * 8 == kSymbolCapacity,
              "the partial kind byte of a full block still has a slot");
static_assert(kEarlyFlushInterval % 8 == 0 && kSymbolCapacity % kEarlyFlushInterval == 0);
static_assert(kMaxMatch - kMinMatch == 255, "a match length minus 3 is one byte");
static_assert(kWindowSize <= (1u << 16), "window positions fit the 16-bit chain entries");
static_assert(kHeapSize >= kLiteralTreeNodes && kHeapSize >= kDistanceTreeNodes);
static_assert([] {
  for (const LevelTuning& row : kLevelTuning) {
    if (row.stopLength > kMaxMatch || row.lazyLimit > kMaxMatch) return false;
  }
  return true;
}());

}  // namespace quorvex
