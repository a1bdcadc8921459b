#include "deflate/huffman_trees.h"

#include <algorithm>

#include "deflate/bit_output.h"

namespace quorvex {

namespace {

// A bitLength that equals no real length; ends the last run of a length walk.
constexpr uint16_t kRunEndMark = 0xFFFF;

// A heap entry: the node's rank key in bits 32..55 (weight in 40..55, subtree height in 32..39)
// and the node index in bits 0..15. Comparing the keys as integers ranks the lighter node lower
// and, between equal weights, the shallower one, so one compare decides what the weight and
// height comparisons decided; the node index never takes part.
constexpr uint32_t kKeyShift = 32;
constexpr uint32_t kHeightShift = 32;
constexpr uint32_t kWeightShift = 40;
constexpr uint64_t kNodeMask = 0xFFFF;

uint64_t HeapEntry(uint32_t weight, uint32_t height, int32_t node) {
  return (uint64_t{weight} << kWeightShift) | (uint64_t{height} << kHeightShift) |
         static_cast<uint64_t>(node);
}

// Entry a ranks below entry b: lighter, or as heavy and no taller.
bool RanksBelow(uint64_t a, uint64_t b) {
  return (a >> kKeyShift) <= (b >> kKeyShift);
}

int32_t EntryNode(uint64_t entry) {
  return static_cast<int32_t>(entry & kNodeMask);
}

uint32_t EntryHeight(uint64_t entry) {
  return static_cast<uint32_t>(entry >> kHeightShift) & 0xFF;
}

// Stands after the last entry of the heap: its key is above every node's, so it never ranks
// below a real entry, and the smaller child is chosen without asking whether a right child exists.
constexpr uint64_t kHeapEnd = ~uint64_t{0};

// Moves the entry at heap position k (from 1) down until both children rank above it.
// Precondition: heap[count + 1] is kHeapEnd.
void SiftDown(uint64_t* heap, int32_t count, int32_t k) {
  const uint64_t v = heap[k];
  int32_t j = k << 1;
  while (j <= count) {
    j += static_cast<int32_t>(RanksBelow(heap[j + 1], heap[j]));
    if (RanksBelow(v, heap[j])) break;
    heap[k] = heap[j];
    k = j;
    j <<= 1;
  }
  heap[k] = v;
}

// Sends symbol s of tree.
void EmitSymbol(DeflateCompressor& compressor, const TreeNode* tree, int32_t s) {
  EmitBits(compressor, tree[s].codeBits, tree[s].bitLength);
}

// The limits of the run that follows a run of `current` when the next length is `next`.
void RunLimits(int32_t current, int32_t next, int32_t& maxCount, int32_t& minCount) {
  if (next == 0) {
    maxCount = 138;
    minCount = 3;
  } else if (current == next) {
    maxCount = 6;
    minCount = 3;
  } else {
    maxCount = 7;
    minCount = 4;
  }
}

// The walk shared by TallyLengthRuns and EmitLengthRuns: calls onRun(symbol, count, extra) for
// each code length symbol, where symbol is a length 0..15 repeated count times, or a run symbol
// 16..18 with its extra value.
template <typename OnRun>
void WalkLengthRuns(DeflateCompressor& compressor, const TreeNode* tree, int32_t highest,
                    OnRun onRun) {
  int32_t previous = -1;
  int32_t runCount = 0;
  int32_t next = tree[0].bitLength;
  int32_t maxCount = 7;
  int32_t minCount = 4;
  if (next == 0) {
    maxCount = 138;
    minCount = 3;
  }
  for (int32_t n = 0; n <= highest; ++n) {
    const int32_t current = next;
    next = tree[n + 1].bitLength;
    if (++runCount < maxCount && current == next) continue;
    if (runCount < minCount) {
      onRun(current, runCount, 0);
    } else if (current != 0) {
      if (current != previous) {
        onRun(current, 1, 0);
        --runCount;
      }
      if (runCount < 3 || runCount > 6) SetFailure(compressor, kFailRepeatCount);
      onRun(kRepeatPrevious, 1, runCount - 3);
    } else if (runCount <= 10) {
      onRun(kRepeatZero3To10, 1, runCount - 3);
    } else {
      onRun(kRepeatZero11To138, 1, runCount - 11);
    }
    runCount = 0;
    previous = current;
    RunLimits(current, next, maxCount, minCount);
  }
}

}  // namespace

uint32_t MirrorCode(uint32_t code, uint32_t n) {
  uint32_t result = 0;
  do {
    result = (result << 1) | (code & 1);
    code >>= 1;
  } while (--n > 0);
  return result;
}

void FillAlphabetInfo(DeflateCompressor& compressor) {
  compressor.literalInfo = {compressor.adaptiveLiteralTree,
                            compressor.fixedLiteralTree,
                            kLengthExtraBits.data(),
                            kFirstLengthSymbol,
                            kLiteralSymbols,
                            kMaxCodeLength,
                            0};
  compressor.distanceInfo = {compressor.adaptiveDistanceTree,
                             compressor.fixedDistanceTree,
                             kDistanceExtraBits.data(),
                             0,
                             kDistanceSymbols,
                             kMaxCodeLength,
                             0};
  compressor.codeLengthInfo = {
      compressor.codeLengthTree, nullptr, kCodeLengthExtraBits.data(), 0, kCodeLengthSymbols,
      kMaxCodeLengthCodeLength,  0};
}

void ct_init(DeflateCompressor& compressor) {
  compressor.outputTallyBytes = 0;
  compressor.outputTallyBits = 0;

  int32_t length = 0;
  for (int32_t code = 0; code < kLengthCodes - 1; ++code) {
    compressor.lengthFloor[code] = length;
    for (int32_t n = 0; n < (1 << kLengthExtraBits[code]); ++n) {
      compressor.lengthSymbol[length++] = static_cast<uint8_t>(code);
    }
  }
  if (length != 256) SetFailure(compressor, kFailLengthTable);
  // Length 258 has a code of its own (285, no extra bits) rather than 284 with all bits set.
  compressor.lengthSymbol[255] = kLengthCodes - 1;

  int32_t distance = 0;
  for (int32_t code = 0; code < 16; ++code) {
    compressor.distanceFloor[code] = distance;
    for (int32_t n = 0; n < (1 << kDistanceExtraBits[code]); ++n) {
      compressor.distanceSymbol[distance++] = static_cast<uint8_t>(code);
    }
  }
  if (distance != 256) SetFailure(compressor, kFailDistanceTable);
  // From distance 257 on the table is indexed by (distance - 1) >> 7.
  distance >>= 7;
  for (int32_t code = 16; code < kDistanceSymbols; ++code) {
    compressor.distanceFloor[code] = distance << 7;
    for (int32_t n = 0; n < (1 << (kDistanceExtraBits[code] - 7)); ++n) {
      compressor.distanceSymbol[256 + distance++] = static_cast<uint8_t>(code);
    }
  }
  if (distance != 256) SetFailure(compressor, kFailFarDistanceTable);

  std::fill(std::begin(compressor.codesPerLength), std::end(compressor.codesPerLength), 0);
  for (int32_t n = 0; n < kFixedLiteralSymbols; ++n) {
    const uint16_t bits = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    compressor.fixedLiteralTree[n].bitLength = bits;
    compressor.codesPerLength[bits]++;
  }
  AssignCodes(compressor, compressor.fixedLiteralTree, kFixedLiteralSymbols - 1);
  for (int32_t n = 0; n < kDistanceSymbols; ++n) {
    compressor.fixedDistanceTree[n].bitLength = 5;
    compressor.fixedDistanceTree[n].codeBits = static_cast<uint16_t>(MirrorCode(n, 5));
  }

  ResetBlock(compressor);
}

void ResetBlock(DeflateCompressor& compressor) {
  for (int32_t n = 0; n < kLiteralSymbols; ++n)
    compressor.adaptiveLiteralTree[n].weight = 0;
  for (int32_t n = 0; n < kDistanceSymbols; ++n)
    compressor.adaptiveDistanceTree[n].weight = 0;
  for (int32_t n = 0; n < kCodeLengthSymbols; ++n)
    compressor.codeLengthTree[n].weight = 0;
  compressor.adaptiveLiteralTree[kEndOfBlock].weight = 1;
  compressor.dynamicBits = 0;
  compressor.fixedBits = 0;
  compressor.symbolCount = 0;
  compressor.distanceCount = 0;
  compressor.kindByte = 0;
}

bool CloseKindGroup(DeflateCompressor& compressor, uint32_t symbolCount) {
  compressor.kindBytes[(symbolCount - 1) / 8] = compressor.kindByte;
  compressor.kindByte = 0;
  return (symbolCount & (kEarlyFlushInterval - 1)) == 0 &&
         compressor.compressionLevel >= kEarlyFlushMinLevel && EarlyFlushWanted(compressor);
}

bool EarlyFlushWanted(const DeflateCompressor& compressor) {
  uint32_t estimate = compressor.symbolCount * 8;
  for (int32_t code = 0; code < kDistanceSymbols; ++code) {
    estimate += compressor.adaptiveDistanceTree[code].weight * (5u + kDistanceExtraBits[code]);
  }
  const uint32_t span = compressor.cursor - static_cast<uint32_t>(compressor.blockOrigin);
  return compressor.distanceCount < compressor.symbolCount / 2 && estimate / 8 < span / 2;
}

void MakeAlphabetCode(DeflateCompressor& compressor, AlphabetInfo& info) {
  TreeNode* tree = info.adaptiveTree;
  int32_t* sorted = compressor.nodeHeap;
  uint64_t heap[kHeapSize];
  int32_t count = 0;
  int32_t sortedFrom = kHeapSize;
  int32_t highest = -1;

  for (int32_t n = 0; n < info.alphabetSize; ++n) {
    if (tree[n].weight != 0) {
      heap[++count] = HeapEntry(tree[n].weight, 0, n);
      highest = n;
    } else {
      tree[n].bitLength = 0;
    }
  }

  // A code needs two symbols; the forced ones are never sent and add nothing to the sizes.
  while (count < 2) {
    int32_t forced = 0;
    if (highest < 2) forced = ++highest;
    heap[++count] = HeapEntry(1, 0, forced);
    tree[forced].weight = 1;
    compressor.dynamicBits--;
    if (info.fixedTree != nullptr) compressor.fixedBits -= info.fixedTree[forced].bitLength;
  }
  info.highestUsed = highest;

  heap[count + 1] = kHeapEnd;
  for (int32_t position = count / 2; position >= 1; --position) {
    SiftDown(heap, count, position);
  }

  int32_t innerNode = info.alphabetSize;
  do {
    const uint64_t first = heap[1];
    heap[1] = heap[count];
    heap[count--] = kHeapEnd;
    SiftDown(heap, count, 1);
    const uint64_t second = heap[1];
    const int32_t n = EntryNode(first);
    const int32_t m = EntryNode(second);
    sorted[--sortedFrom] = n;
    sorted[--sortedFrom] = m;
    const uint32_t weight = static_cast<uint16_t>(tree[n].weight + tree[m].weight);
    tree[innerNode].weight = static_cast<uint16_t>(weight);
    const uint32_t height =
        static_cast<uint8_t>(std::max(EntryHeight(first), EntryHeight(second)) + 1);
    tree[n].parent = tree[m].parent = static_cast<uint16_t>(innerNode);
    heap[1] = HeapEntry(weight, height, innerNode++);
    SiftDown(heap, count, 1);
  } while (count >= 2);
  sorted[--sortedFrom] = EntryNode(heap[1]);
  compressor.sortedFrom = sortedFrom;

  AssignCodeLengths(compressor, info);
  AssignCodes(compressor, tree, highest);
}

void AssignCodeLengths(DeflateCompressor& compressor, AlphabetInfo& info) {
  TreeNode* tree = info.adaptiveTree;
  const int32_t* heap = compressor.nodeHeap;
  const int32_t limit = info.lengthLimit;
  std::fill(std::begin(compressor.codesPerLength), std::end(compressor.codesPerLength), 0);
  tree[heap[compressor.sortedFrom]].bitLength = 0;

  int32_t overflow = 0;
  for (int32_t h = compressor.sortedFrom + 1; h < kHeapSize; ++h) {
    const int32_t n = heap[h];
    int32_t bits = tree[tree[n].parent].bitLength + 1;
    if (bits > limit) {
      bits = limit;
      ++overflow;
    }
    tree[n].bitLength = static_cast<uint16_t>(bits);
    if (n > info.highestUsed) continue;  // an inner node
    compressor.codesPerLength[bits]++;
    const uint32_t extra =
        n >= info.firstExtraSymbol ? info.extraBitTable[n - info.firstExtraSymbol] : 0;
    const uint32_t weight = tree[n].weight;
    compressor.dynamicBits += weight * (bits + extra);
    if (info.fixedTree != nullptr) {
      compressor.fixedBits += weight * (info.fixedTree[n].bitLength + extra);
    }
  }
  if (overflow == 0) return;

  // Each step moves one leaf from the limit down beside a shorter leaf, which becomes a node:
  // two codes leave the overflow and the code stays complete.
  do {
    int32_t bits = limit - 1;
    while (compressor.codesPerLength[bits] == 0)
      --bits;
    compressor.codesPerLength[bits]--;
    compressor.codesPerLength[bits + 1] += 2;
    compressor.codesPerLength[limit]--;
    overflow -= 2;
  } while (overflow > 0);

  // Hand the repaired lengths out again, longest to the lightest leaves.
  int32_t h = kHeapSize;
  for (int32_t bits = limit; bits != 0; --bits) {
    int32_t count = compressor.codesPerLength[bits];
    while (count != 0) {
      const int32_t m = heap[--h];
      if (m > info.highestUsed) continue;
      if (tree[m].bitLength != bits) {
        compressor.dynamicBits +=
            static_cast<uint32_t>((bits - static_cast<int32_t>(tree[m].bitLength)) *
                                  static_cast<int32_t>(tree[m].weight));
        tree[m].bitLength = static_cast<uint16_t>(bits);
      }
      --count;
    }
  }
}

void AssignCodes(DeflateCompressor& compressor, TreeNode* tree, int32_t highest) {
  uint16_t nextCode[kMaxCodeLength + 1];
  uint32_t code = 0;
  for (int32_t bits = 1; bits <= kMaxCodeLength; ++bits) {
    code = ((code + compressor.codesPerLength[bits - 1]) << 1) & 0xFFFF;
    nextCode[bits] = static_cast<uint16_t>(code);
  }
  if (compressor.codesPerLength[kMaxCodeLength] + nextCode[kMaxCodeLength] - 1 !=
      (1 << kMaxCodeLength) - 1) {
    SetFailure(compressor, kFailInconsistentBitCounts);
  }
  for (int32_t n = 0; n <= highest; ++n) {
    const uint32_t length = tree[n].bitLength;
    if (length == 0) continue;
    tree[n].codeBits = static_cast<uint16_t>(MirrorCode(nextCode[length]++, length));
  }
}

void TallyLengthRuns(DeflateCompressor& compressor, TreeNode* tree, int32_t highest) {
  tree[highest + 1].bitLength = kRunEndMark;
  TreeNode* lengthTree = compressor.codeLengthTree;
  WalkLengthRuns(compressor, tree, highest, [lengthTree](int32_t symbol, int32_t count, int32_t) {
    lengthTree[symbol].weight = static_cast<uint16_t>(lengthTree[symbol].weight + count);
  });
}

void EmitLengthRuns(DeflateCompressor& compressor, const TreeNode* tree, int32_t highest) {
  const TreeNode* lengthTree = compressor.codeLengthTree;
  WalkLengthRuns(compressor, tree, highest,
                 [&compressor, lengthTree](int32_t symbol, int32_t count, int32_t extra) {
                   for (int32_t i = 0; i < count; ++i)
                     EmitSymbol(compressor, lengthTree, symbol);
                   if (symbol >= kRepeatPrevious) {
                     EmitBits(compressor, static_cast<uint32_t>(extra),
                              kCodeLengthExtraBits[symbol]);
                   }
                 });
}

int32_t PrepareLengthCode(DeflateCompressor& compressor) {
  TallyLengthRuns(compressor, compressor.adaptiveLiteralTree, compressor.literalInfo.highestUsed);
  TallyLengthRuns(compressor, compressor.adaptiveDistanceTree, compressor.distanceInfo.highestUsed);
  MakeAlphabetCode(compressor, compressor.codeLengthInfo);
  int32_t index = kCodeLengthSymbols - 1;
  for (; index >= 3; --index) {
    if (compressor.codeLengthTree[kCodeLengthOrder[index]].bitLength != 0) break;
  }
  // 3 bits per code length code length sent, and 5 + 5 + 4 bits for the three counts.
  compressor.dynamicBits += 3 * (index + 1) + 5 + 5 + 4;
  return index;
}

void EmitTreeHeader(DeflateCompressor& compressor, int32_t literalSymbolsSent,
                    int32_t distanceSymbolsSent, int32_t lengthSymbolsSent) {
  if (literalSymbolsSent < kFirstLengthSymbol || distanceSymbolsSent < 1 || lengthSymbolsSent < 4) {
    SetFailure(compressor, kFailNotEnoughCodes);
  }
  if (literalSymbolsSent > kLiteralSymbols || distanceSymbolsSent > kDistanceSymbols ||
      lengthSymbolsSent > kCodeLengthSymbols) {
    SetFailure(compressor, kFailTooManyCodes);
  }
  EmitBits(compressor, static_cast<uint32_t>(literalSymbolsSent - kFirstLengthSymbol), 5);
  EmitBits(compressor, static_cast<uint32_t>(distanceSymbolsSent - 1), 5);
  EmitBits(compressor, static_cast<uint32_t>(lengthSymbolsSent - 4), 4);
  for (int32_t i = 0; i < lengthSymbolsSent; ++i) {
    EmitBits(compressor, compressor.codeLengthTree[kCodeLengthOrder[i]].bitLength, 3);
  }
  EmitLengthRuns(compressor, compressor.adaptiveLiteralTree, literalSymbolsSent - 1);
  EmitLengthRuns(compressor, compressor.adaptiveDistanceTree, distanceSymbolsSent - 1);
}

}  // namespace quorvex
