// The deflate compressor: one record that holds everything needed to turn an input into a raw
// DEFLATE stream (RFC 1951, no wrapper), and the calling sequence that compresses one entry.
//
// The room knows nothing of ZIP files beyond its two callbacks: input is pulled through
// PullInputFn, output is staged in a caller's buffer and handed back through DrainOutputFn. The
// stream is fully determined by the input and the level; it is part of the file format, so every
// optimisation in this room keeps it bit for bit.
//
// Invariants:
// - Nothing is allocated while an entry is compressed: the window, the hash chains, the keyed
//   chain, the trees and the block buffers are all parts of the record, which is created once and
//   reused.
// - The record is zeroed at creation (window included), so comparisons that run past the valid
//   input read defined bytes; they never change the stream.
// - Failures never stop the work: a failed check stores a constant text in failureText (the last
//   one wins) and compression goes on to the end of the input.
#pragma once

#include <cstdint>
#include <memory>

#include "deflate/deflate_constants.h"
#include "deflate/keyed_chain.h"

namespace quorvex {

// One node of a Huffman tree. Each half has two meanings, by stage of the work:
//   first half:  weight (frequency, or sum of the children)  ->  codeBits (the code, bit-reversed)
//   second half: parent (index of the parent node)            ->  bitLength (0 = not in the code)
struct TreeNode {
  union {
    uint16_t weight;
    uint16_t codeBits;
  };
  union {
    uint16_t parent;
    uint16_t bitLength;
  };
};
static_assert(sizeof(TreeNode) == 4);

// Describes one of the three alphabets; filled once when the record is created.
struct AlphabetInfo {
  TreeNode* adaptiveTree;
  const TreeNode* fixedTree;     // null for the code length alphabet
  const uint8_t* extraBitTable;  // indexed by symbol - firstExtraSymbol
  int32_t firstExtraSymbol;
  int32_t alphabetSize;
  int32_t lengthLimit;
  int32_t highestUsed;  // highest symbol in the current block's code
};

struct DeflateCompressor;

// Places up to maxCount input bytes in buffer and returns how many; 0 or -1 ends the input.
// The owner is reached through compressor.owner.
using PullInputFn = int32_t (*)(DeflateCompressor& compressor, uint8_t* buffer, uint32_t maxCount);
// Takes *count bytes from buffer (nothing when it is 0) and must leave *count at 0.
using DrainOutputFn = void (*)(void* owner, uint8_t* buffer, uint32_t* count);

struct DeflateCompressor {
  // --- Frame
  // --------------------------------------------------------------------------------------
  void* owner;
  int32_t compressionLevel;  // 1..8
  PullInputFn pullInput;
  DrainOutputFn drainOutput;
  // The input is one chunk of a longer stream (CompressChunk): its last block is not marked final
  // and is followed by an empty stored block, so the output ends byte-aligned at a block boundary.
  bool continuesStream;

  // --- Trees
  // --------------------------------------------------------------------------------------
  TreeNode adaptiveLiteralTree[kLiteralTreeNodes];
  TreeNode adaptiveDistanceTree[kDistanceTreeNodes];
  TreeNode fixedLiteralTree[kFixedLiteralSymbols];
  TreeNode fixedDistanceTree[kDistanceSymbols];
  TreeNode codeLengthTree[kCodeLengthTreeNodes];
  AlphabetInfo literalInfo;
  AlphabetInfo distanceInfo;
  AlphabetInfo codeLengthInfo;
  uint16_t codesPerLength[kMaxCodeLength + 1];
  // The nodes of the last code built in the order the heap gave them out, stored downward from
  // the top: parents come before their children.
  int32_t nodeHeap[kHeapSize];
  int32_t sortedFrom;                 // lowest position of the sorted part of nodeHeap
  uint8_t lengthSymbol[256];          // match length - 3 -> length code index 0..28
  uint8_t distanceSymbol[512];        // distance - 1 below 256, then 256 + ((distance - 1) >> 7)
  int32_t lengthFloor[kLengthCodes];  // smallest (length - 3) of each length code
  int32_t distanceFloor[kDistanceSymbols];  // smallest (distance - 1) of each distance code

  // --- Block
  // ---------------------------------------------------------------------------------------
  uint8_t symbolBytes[kSymbolCapacity];  // literal byte, or match length - 3
  uint16_t distances[kSymbolCapacity];   // match distance - 1, per match in order
  uint8_t kindBytes[kKindByteCapacity];  // bit i of byte k: symbol 8k+i is a match
  uint32_t symbolCount;
  uint32_t distanceCount;
  // Kind bits of the group of 8 being filled (symbols 8 * (symbolCount / 8) on); stored to
  // kindBytes when the group is complete, or when the block ends.
  uint8_t kindByte;

  // --- Accounting
  // ----------------------------------------------------------------------------------
  uint32_t dynamicBits;       // block size with its own codes, tree header included
  uint32_t fixedBits;         // block size with the fixed codes
  uint32_t outputTallyBytes;  // compressed output accounted so far: whole bytes ...
  uint32_t outputTallyBits;   // ... plus 0..7 bits

  // --- Bit output
  // ------------------------------------------------------------------------------------
  uint32_t bitAccumulator;       // pending bits, least significant first
  uint32_t accumulatedBitCount;  // 0..16 between calls
  uint8_t* outputStage;          // the caller's buffer; never owned
  uint32_t stagedCount;
  uint32_t stageCapacity;
  uint32_t bitsEmitted;  // every bit emitted for the entry so far

  // --- Matching
  // ---------------------------------------------------------------------------------------
  uint8_t inputWindow[kWindowSize];  // two halves; valid up to cursor + bytesAhead
  // Window positions are below 65536, so 16 bits hold each one exactly.
  // chainLinks[position % 32768]: the previous position inserted with the same hash (0 = none)
  // in bits 0..15, and the three positions before that one in bits 16..31, 32..47 and 48..63, so
  // that one load yields four steps of the chain (packed_links.h).
  uint64_t chainLinks[kHalfWindow];
  uint16_t chainStarts[kHashSize];  // hash -> most recent position inserted (0 = none)
  int32_t blockOrigin;   // where the current block's input begins; negative once slid out
  uint32_t rollingHash;  // 15-bit hash of the three bytes at the last inserted position
  uint32_t heldLength;   // lazy: match found at the previous position; greedy: always 2
  uint32_t cursor;       // the position being parsed
  uint32_t matchSource;  // start of the best match of the last search
  bool inputExhausted;
  uint32_t bytesAhead;  // valid input bytes from cursor on
  uint32_t chainBudget;
  uint32_t lazyLimit;
  uint32_t chainCutLength;
  uint32_t stopLength;  // lowered to bytesAhead near the end of the input

  // The keyed chain that long searches of the lazy parse walk, and its upkeep (keyed_chain.h).
  // Its decision fields come first, so that they sit next to the search fields above.
  KeyedChain keyedChain;

  // --- Failure
  // -------------------------------------------------------------------------------------
  const char* failureText;  // null = no failure
};

// Step 1 of the calling sequence: allocates a zeroed record, fills the three AlphabetInfo
// descriptors and zeroes the block counts. Create one per writer and reuse it for every entry.
std::unique_ptr<DeflateCompressor> CreateCompressor();

// Steps 2 to 6: compresses one entry and returns its compressed size in bytes, which equals the
// number of bytes handed to drain. Afterwards the caller checks compressor.failureText.
//
// Precondition: stage holds stageCapacity bytes (at least 2; the writer passes 16384); drain
//   empties the stage (sets the count to 0) on every call.
// flagWord: the entry's general-purpose flag word; level 8 ORs 2 into it, levels up to 2 OR 4.
//   May be null when the caller keeps no flag word.
// A level outside 1..8 sets "bad pack level"; the entry is still compressed, with the search
// parameters of the nearest valid level, so the output stays a valid stream.
uint32_t CompressEntry(DeflateCompressor& compressor, void* owner, PullInputFn pull,
                       DrainOutputFn drain, int32_t level, uint8_t* stage, uint32_t stageCapacity,
                       uint16_t* flagWord);

// Compresses one chunk of a stream that is cut into independent chunks: the input is compressed
// as CompressEntry would compress it alone (nothing before it is referred to), except that
// unless `lastChunk` its final block is not marked final and an empty stored block follows it.
// Such chunks, concatenated in order with the last one last, form one valid raw DEFLATE stream.
// Returns the chunk's compressed size in bytes.
uint32_t CompressChunk(DeflateCompressor& compressor, void* owner, PullInputFn pull,
                       DrainOutputFn drain, int32_t level, uint8_t* stage, uint32_t stageCapacity,
                       uint16_t* flagWord, bool lastChunk);

// The failure texts. Apart from kFailBadPackLevel, which a caller's level outside 1..8 triggers,
// they are the compressor's own consistency checks and never fire on any input.
inline constexpr const char* kFailInvalidLength = "invalid length";
inline constexpr const char* kFailLengthTable = "ct_init: length != 256";
inline constexpr const char* kFailDistanceTable = "ct_init: dist != 256";
inline constexpr const char* kFailFarDistanceTable = "ct_init: 256+dist != 512";
inline constexpr const char* kFailInconsistentBitCounts = "inconsistent bit counts";
inline constexpr const char* kFailBadMatch = "ct_tally: bad match";
inline constexpr const char* kFailRepeatCount = " 3_6?";
inline constexpr const char* kFailNotEnoughCodes = "not enough codes";
inline constexpr const char* kFailTooManyCodes = "too many codes";
inline constexpr const char* kFailBadCompressedSize = "bad compressed size";
inline constexpr const char* kFailBadDistanceCode = "bad d_code";
inline constexpr const char* kFailBadPackLevel = "bad pack level";
inline constexpr const char* kFailInsufficientLookahead = "insufficient lookahead";
inline constexpr const char* kFailNoFuture = "no future";
inline constexpr const char* kFailWildScan = "wild scan";
inline constexpr const char* kFailNoRoom = "more < 2";

// Stores a failure text; the work goes on.
inline void SetFailure(DeflateCompressor& compressor, const char* text) {
  compressor.failureText = text;
}

}  // namespace quorvex
