#include "deflate/optimal_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "deflate/deflate_symbols.h"

namespace quorvex {
namespace {

// --- Alphabets -----------------------------------------------------------------------------------

constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kLiteralLengthSymbols = 286;  // 256 literals, end of block, 29 length symbols
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kFirstLengthSymbol = 257;
constexpr uint32_t kDistanceSymbols = 30;
constexpr uint32_t kCodeLengthSymbols = 19;
constexpr uint32_t kMaxCodeBits = 15;
constexpr uint32_t kMaxCodeLengthCodeBits = 7;
constexpr uint32_t kStoredBlockLimit = 0xFFFF;

using deflate_symbols::kCodeLengthOrder;
using deflate_symbols::kDistanceBase;
using deflate_symbols::kDistanceExtra;
using deflate_symbols::kLengthBase;
using deflate_symbols::kLengthExtra;

struct SymbolTables {
  std::array<uint8_t, kMaxMatch + 1> lengthSlot{};  // match length -> 0..28
  // Distance minus 1 below 256 -> slot; at 256 + ((distance - 1) >> 7) the slots of the rest,
  // whose ranges all start at a multiple of 128.
  std::array<uint8_t, 512> distanceSlot{};
};

constexpr SymbolTables MakeTables() {
  SymbolTables t;
  for (uint32_t slot = 0; slot < kLengthBase.size(); ++slot) {
    for (uint32_t l = kLengthBase[slot]; l < kLengthBase[slot] + (1u << kLengthExtra[slot]); ++l)
      if (l <= kMaxMatch) t.lengthSlot[l] = static_cast<uint8_t>(slot);
  }
  t.lengthSlot[kMaxMatch] = 28;
  for (uint32_t slot = 0; slot < kDistanceBase.size(); ++slot) {
    for (uint32_t d = kDistanceBase[slot]; d < kDistanceBase[slot] + (1u << kDistanceExtra[slot]);
         ++d) {
      if (d - 1 < 256)
        t.distanceSlot[d - 1] = static_cast<uint8_t>(slot);
      else
        t.distanceSlot[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(slot);
    }
  }
  return t;
}

constexpr SymbolTables kTables = MakeTables();
static_assert(kTables.lengthSlot[3] == 0 && kTables.lengthSlot[257] == 27);
static_assert(kTables.distanceSlot[256 + (32767 >> 7)] == 29);

uint32_t DistanceSlot(uint32_t distance) {
  return distance <= 256 ? kTables.distanceSlot[distance - 1]
                         : kTables.distanceSlot[256 + ((distance - 1) >> 7)];
}

// One step of a path: a literal (length 1, distance 0) or a match.
struct Step {
  uint16_t length;
  uint16_t distance;
};

struct Histogram {
  std::array<uint32_t, kLiteralLengthSymbols> literalLength{};
  std::array<uint32_t, kDistanceSymbols> distance{};

  void Add(const Step& step, uint8_t literal) {
    if (step.distance == 0) {
      ++literalLength[literal];
    } else {
      ++literalLength[kFirstLengthSymbol + kTables.lengthSlot[step.length]];
      ++distance[DistanceSlot(step.distance)];
    }
  }
};

Histogram CountSteps(std::span<const Step> steps, const uint8_t* input) {
  Histogram h;
  for (const Step& step : steps) {
    h.Add(step, *input);
    input += step.length;
  }
  return h;
}

// --- Codes ---------------------------------------------------------------------------------------

// Optimal code lengths under a limit, by package-merge: the lists of each depth hold the leaves
// and the pairs ("packages") of the list below, cheapest first; the 2n - 2 cheapest items of the
// top list decide the lengths, each leaf getting one bit per list it is taken from.
class LengthLimitedCoder {
 public:
  // Fills lengths[0..counts.size()) for counts (zero: no code). Fewer than two used symbols get
  // companions, so that every code is complete (some inflaters refuse a code of one symbol).
  void Build(std::span<const uint32_t> counts, uint32_t limit, uint8_t* lengths) {
    const auto size = static_cast<uint32_t>(counts.size());
    std::fill_n(lengths, size, uint8_t{0});
    // Sorted by weight, then symbol, as one key each: counts fit in 32 bits, symbols in 9.
    keys_.clear();
    for (uint32_t s = 0; s < size; ++s)
      if (counts[s] != 0) keys_.push_back((uint64_t{counts[s]} << 9) | s);
    std::sort(keys_.begin(), keys_.end());
    leaves_.clear();
    for (const uint64_t key : keys_)
      leaves_.push_back({key >> 9, static_cast<int32_t>(key & 511)});
    if (leaves_.size() < 2) {
      uint32_t given = 0;
      if (!leaves_.empty()) lengths[leaves_[0].symbol] = 1, ++given;
      for (uint32_t s = 0; given < 2; ++s)
        if (lengths[s] == 0) lengths[s] = 1, ++given;
      return;
    }
    if (HuffmanFits(limit, lengths)) return;
    const size_t wanted = 2 * leaves_.size() - 2;
    lists_.resize(limit);
    lists_[limit - 1] = leaves_;
    for (uint32_t depth = limit - 1; depth-- > 0;) {
      const std::vector<Item>& below = lists_[depth + 1];
      std::vector<Item>& list = lists_[depth];
      list.clear();
      size_t leaf = 0;
      size_t pair = 0;
      while (leaf < leaves_.size() || pair + 1 < below.size()) {
        const bool havePair = pair + 1 < below.size();
        const uint64_t pairWeight = havePair ? below[pair].weight + below[pair + 1].weight : 0;
        if (leaf < leaves_.size() && (!havePair || leaves_[leaf].weight <= pairWeight)) {
          list.push_back(leaves_[leaf++]);
        } else {
          list.push_back({pairWeight, -1});
          pair += 2;
        }
      }
    }
    size_t take = wanted;
    for (uint32_t depth = 0; depth < limit && take > 0; ++depth) {
      size_t packages = 0;
      for (size_t i = 0; i < take && i < lists_[depth].size(); ++i) {
        if (lists_[depth][i].symbol >= 0)
          ++lengths[lists_[depth][i].symbol];
        else
          ++packages;
      }
      take = 2 * packages;
    }
  }

 private:
  // The unlimited Huffman code of the sorted leaves, built with two queues (the merged nodes
  // come out in order of weight); stores its lengths and returns true when none exceeds limit.
  bool HuffmanFits(uint32_t limit, uint8_t* lengths) {
    const size_t n = leaves_.size();
    weights_.resize(2 * n - 1);
    parents_.resize(2 * n - 1);
    for (size_t i = 0; i < n; ++i)
      weights_[i] = leaves_[i].weight;
    size_t leaf = 0;
    size_t merged = n;
    auto takeLightest = [&]() {
      if (leaf < n && (merged >= next_ || weights_[leaf] <= weights_[merged])) return leaf++;
      return merged++;
    };
    for (next_ = n; next_ < 2 * n - 1; ++next_) {
      const size_t a = takeLightest();
      const size_t b = takeLightest();
      weights_[next_] = weights_[a] + weights_[b];
      parents_[a] = static_cast<uint32_t>(next_);
      parents_[b] = static_cast<uint32_t>(next_);
    }
    depths_.resize(2 * n - 1);
    depths_[2 * n - 2] = 0;
    for (size_t i = 2 * n - 2; i-- > 0;) {
      depths_[i] = depths_[parents_[i]] + 1;
      if (i < n && depths_[i] > limit) return false;
    }
    for (size_t i = 0; i < n; ++i)
      lengths[leaves_[i].symbol] = static_cast<uint8_t>(depths_[i]);
    return true;
  }

  struct Item {
    uint64_t weight;
    int32_t symbol;  // -1: a package of two items of the list below
  };
  std::vector<uint64_t> keys_;
  std::vector<uint64_t> weights_;
  std::vector<uint32_t> parents_;
  std::vector<uint32_t> depths_;
  size_t next_ = 0;
  std::vector<Item> leaves_;
  std::vector<std::vector<Item>> lists_;
};

uint32_t ReverseBits(uint32_t value, uint32_t count) {
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < count; ++i, value >>= 1)
    reversed = (reversed << 1) | (value & 1);
  return reversed;
}

// Canonical codes for lengths, stored bit-reversed so that they go out most significant bit first.
void AssignCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
  std::array<uint16_t, kMaxCodeBits + 2> perLength{};
  for (uint32_t s = 0; s < count; ++s)
    ++perLength[lengths[s]];
  perLength[0] = 0;
  std::array<uint16_t, kMaxCodeBits + 2> next{};
  uint32_t code = 0;
  for (uint32_t bits = 1; bits <= kMaxCodeBits; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t bits = lengths[s];
    if (bits == 0) continue;
    const uint32_t value = next[bits]++;
    codes[s] = static_cast<uint16_t>(ReverseBits(value, bits));
  }
}

// Bits into bytes, least significant bit first. Between calls 0..7 bits are pending.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& output) : output_(output) {}

  // Precondition: count <= 32 and value < 2^count.
  void Put(uint32_t value, uint32_t count) {
    pending_ |= uint64_t{value} << pendingCount_;
    pendingCount_ += count;
    while (pendingCount_ >= 8) {
      output_.push_back(static_cast<uint8_t>(pending_));
      pending_ >>= 8;
      pendingCount_ -= 8;
    }
  }

  void AlignToByte() {
    if (pendingCount_ != 0) Put(0, 8 - pendingCount_);
  }

  uint32_t PendingBits() const { return pendingCount_; }

  void PutBytes(const uint8_t* data, size_t count) {
    assert(pendingCount_ == 0);
    output_.insert(output_.end(), data, data + count);
  }

 private:
  std::vector<uint8_t>& output_;
  uint64_t pending_ = 0;
  uint32_t pendingCount_ = 0;  // 0..7 between calls
};

// Bits of extra values that a histogram's symbols carry, whatever their codes.
uint64_t ExtraBits(const Histogram& h) {
  uint64_t bits = 0;
  for (uint32_t slot = 0; slot < kLengthExtra.size(); ++slot)
    bits += uint64_t{h.literalLength[kFirstLengthSymbol + slot]} * kLengthExtra[slot];
  for (uint32_t slot = 0; slot < kDistanceSymbols; ++slot)
    bits += uint64_t{h.distance[slot]} * kDistanceExtra[slot];
  return bits;
}

uint32_t FixedLiteralLengthBits(uint32_t symbol) {
  if (symbol < 144) return 8;
  if (symbol < 256) return 9;
  if (symbol < 280) return 7;
  return 8;
}

// A fixed-code block's size after its 3 header bits, end of block included.
uint64_t FixedBlockBits(const Histogram& h) {
  uint64_t bits = FixedLiteralLengthBits(kEndOfBlock) + ExtraBits(h);
  for (uint32_t s = 0; s < kLiteralLengthSymbols; ++s)
    bits += uint64_t{h.literalLength[s]} * FixedLiteralLengthBits(s);
  for (uint32_t s = 0; s < kDistanceSymbols; ++s)
    bits += uint64_t{h.distance[s]} * 5;
  return bits;
}

// The codes and header of a dynamic block.
struct DynamicPlan {
  std::array<uint8_t, kLiteralLengthSymbols> literalLengthBits{};
  std::array<uint8_t, kDistanceSymbols> distanceBits{};
  std::array<uint8_t, kCodeLengthSymbols> codeLengthBits{};
  uint32_t literalLengthsSent = 0;  // HLIT + 257
  uint32_t distancesSent = 0;       // HDIST + 1
  uint32_t codeLengthsSent = 0;     // HCLEN + 4
  // The run-length coded code lengths: symbol 0..18 and its extra value.
  std::vector<std::pair<uint8_t, uint8_t>> runs;
  uint64_t bits = 0;  // after the 3 header bits, end of block included
};

// Counts evened out for the header's runs come in stretches of at least this many.
constexpr size_t kShortestEvenedStretch = 4;
// The extra bits after each code length symbol.
constexpr std::array<uint8_t, kCodeLengthSymbols> kRepeatExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};

// The code lengths `lengths[0..count)` as code length symbols, using the repeat codes that
// `repeats` allows (bit 0: 16, bit 1: 17, bit 2: 18).
void RunLengthCode(const uint8_t* lengths, uint32_t count, uint32_t repeats,
                   std::vector<std::pair<uint8_t, uint8_t>>& runs) {
  runs.clear();
  for (uint32_t i = 0; i < count;) {
    const uint8_t value = lengths[i];
    uint32_t run = 1;
    while (i + run < count && lengths[i + run] == value)
      ++run;
    i += run;
    if (value == 0) {
      if ((repeats & 4) != 0) {
        for (; run >= 11; run -= std::min(run, 138u))
          runs.emplace_back(18, static_cast<uint8_t>(std::min(run, 138u) - 11));
      }
      if ((repeats & 2) != 0) {
        for (; run >= 3; run -= std::min(run, 10u))
          runs.emplace_back(17, static_cast<uint8_t>(std::min(run, 10u) - 3));
      }
    } else if ((repeats & 1) != 0) {
      runs.emplace_back(value, 0);
      --run;
      for (; run >= 3; run -= std::min(run, 6u))
        runs.emplace_back(16, static_cast<uint8_t>(std::min(run, 6u) - 3));
    }
    for (; run > 0; --run)
      runs.emplace_back(value, 0);
  }
}

class BlockCoder {
 public:
  // Plans a dynamic block for h (its end of block added) and returns its size in bits. With
  // `everyRepeatChoice` the header is the cheapest of every choice of repeat codes; without, it
  // uses them all (within a few bytes, for the estimates of the block split and the passes).
  // With it, codes built from counts evened out for the header's runs are tried too.
  uint64_t Plan(const Histogram& h, DynamicPlan& plan, bool everyRepeatChoice) {
    Histogram counts = h;
    counts.literalLength[kEndOfBlock] = 1;
    const uint64_t bits = PlanWithCodesOf(h, counts, plan, everyRepeatChoice);
    if (!everyRepeatChoice) return bits;
    EvenOutForRuns(counts.literalLength);
    EvenOutForRuns(counts.distance);
    const uint64_t evened = PlanWithCodesOf(h, counts, evened_, true);
    if (evened >= bits) return bits;
    std::swap(plan, evened_);
    return evened;
  }

  // The size of a dynamic block for h, as Plan gives it.
  uint64_t DynamicBits(const Histogram& h) { return Plan(h, scratch_, false); }

 private:
  // Stretches of counts that lie close to their mean (within a quarter and 4) take the mean, so
  // that their code lengths come out equal and the header sends them as runs: a header costs as
  // much as hundreds of symbols in a small block (0.2% off files below 16 KiB of C++ headers).
  // Zero counts stay zero, and no used symbol loses its code.
  static void EvenOutForRuns(std::span<uint32_t> counts) {
    size_t start = 0;
    uint64_t sum = 0;
    auto close = [&](size_t end) {
      const size_t length = end - start;
      if (length >= kShortestEvenedStretch && sum > 0) {
        const auto mean = static_cast<uint32_t>(std::max<uint64_t>(1, (sum + length / 2) / length));
        std::fill(counts.begin() + start, counts.begin() + end, mean);
      }
    };
    for (size_t i = 0; i < counts.size(); ++i) {
      const size_t length = i - start;
      const uint64_t mean = length == 0 ? counts[i] : (sum + length / 2) / length;
      const uint64_t c = counts[i];
      if (length > 0 && (c == 0 || sum == 0 || (c > mean ? c - mean : mean - c) > mean / 4 + 4)) {
        close(i);
        start = i;
        sum = 0;
      }
      sum += c;
    }
    close(counts.size());
  }

  // Plans a dynamic block for h with the codes that `codeCounts` give (h's end of block added).
  uint64_t PlanWithCodesOf(const Histogram& h, const Histogram& codeCounts, DynamicPlan& plan,
                           bool everyRepeatChoice) {
    std::array<uint32_t, kLiteralLengthSymbols> literalLength = h.literalLength;
    literalLength[kEndOfBlock] = 1;
    coder_.Build(codeCounts.literalLength, kMaxCodeBits, plan.literalLengthBits.data());
    coder_.Build(codeCounts.distance, kMaxCodeBits, plan.distanceBits.data());
    plan.literalLengthsSent = kLiteralLengthSymbols;
    while (plan.literalLengthBits[plan.literalLengthsSent - 1] == 0)
      --plan.literalLengthsSent;
    plan.distancesSent = kDistanceSymbols;
    while (plan.distancesSent > 1 && plan.distanceBits[plan.distancesSent - 1] == 0)
      --plan.distancesSent;
    // Both length lists, run-length coded as one sequence.
    std::array<uint8_t, kLiteralLengthSymbols + kDistanceSymbols> all{};
    std::copy_n(plan.literalLengthBits.begin(), plan.literalLengthsSent, all.begin());
    std::copy_n(plan.distanceBits.begin(), plan.distancesSent,
                all.begin() + plan.literalLengthsSent);
    const uint32_t total = plan.literalLengthsSent + plan.distancesSent;
    // Each choice of the repeat codes (16: the previous length, 17 and 18: zeros) that may be
    // used, the cheapest header kept: leaving one out can shorten the others' codes.
    uint64_t bits = UINT64_MAX;
    for (uint32_t repeats = everyRepeatChoice ? 0 : 7; repeats < 8; ++repeats) {
      RunLengthCode(all.data(), total, repeats, runs_);
      std::array<uint32_t, kCodeLengthSymbols> runCounts{};
      for (const auto& [symbol, extra] : runs_)
        ++runCounts[symbol];
      std::array<uint8_t, kCodeLengthSymbols> runBits{};
      coder_.Build(runCounts, kMaxCodeLengthCodeBits, runBits.data());
      uint32_t sent = kCodeLengthSymbols;
      while (sent > 4 && runBits[kCodeLengthOrder[sent - 1]] == 0)
        --sent;
      uint64_t headerBits = 5 + 5 + 4 + 3 * uint64_t{sent};
      for (const auto& [symbol, extra] : runs_)
        headerBits += runBits[symbol] + kRepeatExtraBits[symbol];
      if (headerBits < bits) {
        bits = headerBits;
        plan.runs.swap(runs_);
        plan.codeLengthBits = runBits;
        plan.codeLengthsSent = sent;
      }
    }
    for (uint32_t s = 0; s < kLiteralLengthSymbols; ++s)
      bits += uint64_t{literalLength[s]} * plan.literalLengthBits[s];
    for (uint32_t s = 0; s < kDistanceSymbols; ++s)
      bits += uint64_t{h.distance[s]} * plan.distanceBits[s];
    plan.bits = bits + ExtraBits(h);
    return plan.bits;
  }

  LengthLimitedCoder coder_;
  DynamicPlan scratch_;
  DynamicPlan evened_;
  std::vector<std::pair<uint8_t, uint8_t>> runs_;
};

// Sends the steps with the given codes, then end of block.
void EmitSteps(BitWriter& out, std::span<const Step> steps, const uint8_t* input,
               const uint8_t* literalLengthBits, const uint16_t* literalLengthCodes,
               const uint8_t* distanceBits, const uint16_t* distanceCodes) {
  for (const Step& step : steps) {
    if (step.distance == 0) {
      out.Put(literalLengthCodes[*input], literalLengthBits[*input]);
    } else {
      const uint32_t lengthSlot = kTables.lengthSlot[step.length];
      const uint32_t symbol = kFirstLengthSymbol + lengthSlot;
      out.Put(literalLengthCodes[symbol], literalLengthBits[symbol]);
      out.Put(step.length - kLengthBase[lengthSlot], kLengthExtra[lengthSlot]);
      const uint32_t distanceSlot = DistanceSlot(step.distance);
      out.Put(distanceCodes[distanceSlot], distanceBits[distanceSlot]);
      out.Put(step.distance - kDistanceBase[distanceSlot], kDistanceExtra[distanceSlot]);
    }
    input += step.length;
  }
  out.Put(literalLengthCodes[kEndOfBlock], literalLengthBits[kEndOfBlock]);
}

void EmitDynamicBlock(BitWriter& out, const DynamicPlan& plan, std::span<const Step> steps,
                      const uint8_t* input, bool final) {
  out.Put(final ? 1 : 0, 1);
  out.Put(2, 2);
  out.Put(plan.literalLengthsSent - 257, 5);
  out.Put(plan.distancesSent - 1, 5);
  out.Put(plan.codeLengthsSent - 4, 4);
  for (uint32_t i = 0; i < plan.codeLengthsSent; ++i)
    out.Put(plan.codeLengthBits[kCodeLengthOrder[i]], 3);
  std::array<uint16_t, kCodeLengthSymbols> runCodes{};
  AssignCodes(plan.codeLengthBits.data(), kCodeLengthSymbols, runCodes.data());
  for (const auto& [symbol, extra] : plan.runs) {
    out.Put(runCodes[symbol], plan.codeLengthBits[symbol]);
    if (symbol == 16)
      out.Put(extra, 2);
    else if (symbol == 17)
      out.Put(extra, 3);
    else if (symbol == 18)
      out.Put(extra, 7);
  }
  std::array<uint16_t, kLiteralLengthSymbols> literalLengthCodes{};
  std::array<uint16_t, kDistanceSymbols> distanceCodes{};
  AssignCodes(plan.literalLengthBits.data(), kLiteralLengthSymbols, literalLengthCodes.data());
  AssignCodes(plan.distanceBits.data(), kDistanceSymbols, distanceCodes.data());
  EmitSteps(out, steps, input, plan.literalLengthBits.data(), literalLengthCodes.data(),
            plan.distanceBits.data(), distanceCodes.data());
}

struct FixedCodes {
  std::array<uint8_t, 288> literalLengthBits{};
  std::array<uint16_t, 288> literalLengthCodes{};
  std::array<uint8_t, kDistanceSymbols> distanceBits{};
  std::array<uint16_t, kDistanceSymbols> distanceCodes{};
  FixedCodes() {
    for (uint32_t s = 0; s < 288; ++s)
      literalLengthBits[s] = static_cast<uint8_t>(FixedLiteralLengthBits(s));
    distanceBits.fill(5);
    AssignCodes(literalLengthBits.data(), 288, literalLengthCodes.data());
    AssignCodes(distanceBits.data(), kDistanceSymbols, distanceCodes.data());
  }
};

void EmitFixedBlock(BitWriter& out, std::span<const Step> steps, const uint8_t* input, bool final) {
  static const FixedCodes codes;
  out.Put(final ? 1 : 0, 1);
  out.Put(1, 2);
  EmitSteps(out, steps, input, codes.literalLengthBits.data(), codes.literalLengthCodes.data(),
            codes.distanceBits.data(), codes.distanceCodes.data());
}

// The size of `length` bytes as stored blocks, from a bit position `pending` bits into a byte.
uint64_t StoredBits(uint32_t pending, size_t length) {
  const uint64_t blocks =
      std::max<uint64_t>(1, (length + kStoredBlockLimit - 1) / kStoredBlockLimit);
  // The first header's 3 bits and the padding after it; every later header takes a byte.
  const uint64_t first = pending + 3 <= 8 ? 8 - pending : 16 - pending;
  return first + (blocks - 1) * 8 + blocks * 32 + uint64_t{length} * 8;
}

void EmitStoredBlocks(BitWriter& out, const uint8_t* input, size_t length, bool final) {
  do {
    const auto part = static_cast<uint32_t>(std::min<size_t>(length, kStoredBlockLimit));
    length -= part;
    out.Put(final && length == 0 ? 1 : 0, 1);
    out.Put(0, 2);
    out.AlignToByte();
    out.Put(part, 16);
    out.Put(part ^ 0xFFFF, 16);
    out.PutBytes(input, part);
    input += part;
  } while (length > 0);
}

// --- Match finding -------------------------------------------------------------------------------

// The binary trees of the window's strings, one per hash of the first 3 bytes. Each position is
// made the root of its tree as it is searched: the descent from the old root splits the tree
// into the strings below and above the new one, and records on the way every match longer than
// the ones before it. The child links live in a ring of 64 KiB positions, twice the window, so a
// node within the window never shares a slot with the position being inserted.
class MatchTree {
 public:
  static constexpr uint32_t kHashBits = 16;
  static constexpr uint32_t kRingMask = 2 * kWindowSize - 1;
  static_assert(kRingMask + 1 >= 2 * kWindowSize);

  explicit MatchTree(std::span<const uint8_t> input)
      : input_(input), heads_(size_t{1} << kHashBits, 0), children_(2 * (kRingMask + 1), 0) {}

  // Searches position `pos` and inserts it. Writes the matches found to `out` in increasing
  // length (each the nearest found with its length), returns how many.
  // Precondition: positions are searched or skipped in increasing order, each once.
  uint32_t Find(uint32_t pos, uint32_t depth, uint32_t nice, Step* out) {
    return Descend<true>(pos, depth, nice, out);
  }

  // Inserts position `pos` without collecting matches.
  void Skip(uint32_t pos, uint32_t depth, uint32_t nice) {
    Descend<false>(pos, depth, nice, nullptr);
  }

 private:
  static uint32_t Hash(const uint8_t* p) {
    const uint32_t key = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (key * 0x9E3779B1u) >> (32 - kHashBits);
  }

  // The length of the common prefix of a and b, from `known` up to `limit`.
  static uint32_t Extend(const uint8_t* a, const uint8_t* b, uint32_t known, uint32_t limit) {
    uint32_t length = known;
    while (length + 8 <= limit) {
      uint64_t x = 0;
      uint64_t y = 0;
      std::memcpy(&x, a + length, 8);
      std::memcpy(&y, b + length, 8);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little)
          return length + static_cast<uint32_t>(std::countr_zero(x ^ y) / 8);
        break;
      }
      length += 8;
    }
    while (length < limit && a[length] == b[length])
      ++length;
    return length;
  }

  template <bool kCollect>
  uint32_t Descend(uint32_t pos, uint32_t depth, uint32_t nice, Step* out) {
    const uint8_t* data = input_.data();
    const auto available = static_cast<uint32_t>(input_.size() - pos);
    if (available < kMinMatch) return 0;
    const uint32_t limit = std::min({nice, kMaxMatch, available});
    const uint8_t* here = data + pos;
    uint32_t& head = heads_[Hash(here)];
    uint32_t node = head;  // position + 1; 0 for none
    head = pos + 1;
    uint32_t* below = &children_[2 * (pos & kRingMask)];  // where the next lower string goes
    uint32_t* above = below + 1;                          // where the next higher string goes
    uint32_t belowLength = 0;
    uint32_t aboveLength = 0;
    uint32_t best = kMinMatch - 1;
    uint32_t found = 0;
    for (;;) {
      if (node == 0 || pos - (node - 1) > kWindowSize || depth-- == 0) {
        *below = 0;
        *above = 0;
        return found;
      }
      const uint32_t other = node - 1;
      const uint8_t* there = data + other;
      uint32_t* links = &children_[2 * (other & kRingMask)];
      const uint32_t length = Extend(here, there, std::min(belowLength, aboveLength), limit);
      if constexpr (kCollect) {
        if (length > best) {
          best = length;
          out[found++] = {static_cast<uint16_t>(length), static_cast<uint16_t>(pos - other)};
        }
      }
      if (length >= limit) {
        // The same string as far as it is compared: the new node takes over its subtrees.
        *below = links[0];
        *above = links[1];
        return found;
      }
      if (there[length] < here[length]) {
        *below = node;
        below = &links[1];
        belowLength = length;
        node = links[1];
      } else {
        *above = node;
        above = &links[0];
        aboveLength = length;
        node = links[0];
      }
    }
  }

  std::span<const uint8_t> input_;
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> children_;  // per ring slot: the lower subtree, then the higher
};

// --- Parse ---------------------------------------------------------------------------------------

// Costs are in 1/16 bits.
constexpr uint32_t kCostScale = 16;
// Input bytes whose matches are kept at once: the parse's horizon. Longer segments let the block
// split see further, at 4..16 bytes of memory per input byte for the matches.
constexpr uint32_t kSegmentSize = uint32_t{1} << 19;
// Matches kept per position, the longest: the lengths below the shortest kept are still priced,
// with its distance.
constexpr uint32_t kMatchesKept = 24;
// Parse passes per block after the second split.
constexpr uint32_t kFinalPasses = 1;
// Blocks are not split below this many steps: a header costs tens of bytes.
constexpr uint32_t kMinBlockSteps = 1024;
// Blocks whose input is shorter than this are also parsed for the fixed codes.
constexpr size_t kFixedTrialLimit = size_t{1} << 14;

struct Costs {
  std::array<uint32_t, 256> literal{};
  std::array<uint32_t, kMaxMatch + 1> length{};       // the symbol and its extra bits
  std::array<uint32_t, kDistanceSymbols> distance{};  // the symbol and its extra bits
};

// Price of a symbol seen `count` times in `total`: its information content, between 1 and 15
// bits; an unseen symbol costs as one seen half a time.
uint32_t SymbolCost(uint32_t count, double logTotal) {
  const double bits = logTotal - (count == 0 ? -1.0 : std::log2(static_cast<double>(count)));
  return static_cast<uint32_t>(std::clamp(bits, 1.0, 15.0) * kCostScale + 0.5);
}

void FillMatchCosts(Costs& costs, const std::array<uint32_t, 29>& lengthSymbolCost,
                    const std::array<uint32_t, kDistanceSymbols>& distanceSymbolCost) {
  for (uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
    const uint32_t slot = kTables.lengthSlot[l];
    costs.length[l] = lengthSymbolCost[slot] + kLengthExtra[slot] * kCostScale;
  }
  for (uint32_t s = 0; s < kDistanceSymbols; ++s)
    costs.distance[s] = distanceSymbolCost[s] + kDistanceExtra[s] * kCostScale;
}

Costs CostsFromHistogram(const Histogram& h) {
  Costs costs;
  uint64_t total = 1;
  for (const uint32_t c : h.literalLength)
    total += c;
  const double logLiterals = std::log2(static_cast<double>(total));
  for (uint32_t b = 0; b < 256; ++b)
    costs.literal[b] = SymbolCost(h.literalLength[b], logLiterals);
  std::array<uint32_t, 29> lengthCost{};
  for (uint32_t slot = 0; slot < 29; ++slot)
    lengthCost[slot] = SymbolCost(h.literalLength[kFirstLengthSymbol + slot], logLiterals);
  uint64_t distances = 0;
  for (const uint32_t c : h.distance)
    distances += c;
  const double logDistances = std::log2(static_cast<double>(std::max<uint64_t>(distances, 1)));
  std::array<uint32_t, kDistanceSymbols> distanceCost{};
  for (uint32_t s = 0; s < kDistanceSymbols; ++s)
    distanceCost[s] = SymbolCost(h.distance[s], logDistances);
  FillMatchCosts(costs, lengthCost, distanceCost);
  return costs;
}

Costs FixedCosts() {
  Costs costs;
  for (uint32_t b = 0; b < 256; ++b)
    costs.literal[b] = FixedLiteralLengthBits(b) * kCostScale;
  std::array<uint32_t, 29> lengthCost{};
  for (uint32_t slot = 0; slot < 29; ++slot)
    lengthCost[slot] = FixedLiteralLengthBits(kFirstLengthSymbol + slot) * kCostScale;
  std::array<uint32_t, kDistanceSymbols> distanceCost{};
  distanceCost.fill(5 * kCostScale);
  FillMatchCosts(costs, lengthCost, distanceCost);
  return costs;
}

// A dynamic block's size for the block split, without building its codes: the symbols'
// information content, their extra bits, and a header of kHeaderBase bits plus kHeaderPerSymbol
// per symbol used. Building the codes for every candidate split took half the time on binaries;
// this estimate splits as well (measured on headers, programs and libraries: a few hundredths
// of a percent either way).
constexpr uint64_t kHeaderBase = 60;
constexpr uint64_t kHeaderPerSymbol = 3;

uint64_t EstimatedBlockBits(const Histogram& h) {
  uint64_t used = 0;
  auto information = [&](std::span<const uint32_t> counts) {
    uint64_t total = 0;
    for (const uint32_t c : counts)
      total += c;
    if (total == 0) return 0.0;
    const double logTotal = std::log2(static_cast<double>(total));
    double bits = 0;
    for (const uint32_t c : counts) {
      if (c == 0) continue;
      bits += c * (logTotal - std::log2(static_cast<double>(c)));
      ++used;
    }
    return bits;
  };
  const double bits = information(h.literalLength) + information(h.distance);
  return static_cast<uint64_t>(bits) + ExtraBits(h) + kHeaderBase + kHeaderPerSymbol * used;
}

class Parser {
 public:
  Parser(std::span<const uint8_t> input, const OptimalDeflateSettings& settings,
         std::vector<uint8_t>& output)
      : input_(input), settings_(settings), tree_(input), out_(output) {}

  void Run(bool last) {
    const auto size = static_cast<uint32_t>(input_.size());
    if (size == 0) {
      EmitFixedBlock(out_, {}, input_.data(), last);
    }
    for (uint32_t start = 0; start < size; start += kSegmentSize) {
      const uint32_t end = std::min(size, start + kSegmentSize);
      ParseSegment(start, end, last && end == size);
    }
    if (last) {
      out_.AlignToByte();
    } else {
      // An empty stored block: byte-aligned at a block boundary, not final.
      EmitStoredBlocks(out_, input_.data(), 0, false);
    }
  }

 private:
  void FindMatches(uint32_t start, uint32_t end) {
    const uint32_t count = end - start;
    matchBegin_.assign(count + 1, 0);
    matches_.clear();
    matchSlots_.clear();
    std::array<Step, kMaxMatch> found{};
    uint32_t skip = 0;
    for (uint32_t pos = start; pos < end; ++pos) {
      matchBegin_[pos - start] = static_cast<uint32_t>(matches_.size());
      if (skip > 0) {
        --skip;
        tree_.Skip(pos, settings_.searchDepth, settings_.niceLength);
        continue;
      }
      const uint32_t n = tree_.Find(pos, settings_.searchDepth, settings_.niceLength, found.data());
      const uint32_t first = n > kMatchesKept ? n - kMatchesKept : 0;
      for (uint32_t m = first; m < n; ++m) {
        matches_.push_back(found[m]);
        matchSlots_.push_back(static_cast<uint8_t>(DistanceSlot(found[m].distance)));
      }
      if (n > 0 && found[n - 1].length >= settings_.niceLength)
        skip = std::min<uint32_t>(found[n - 1].length - 1, end - pos - 1);
    }
    matchBegin_[count] = static_cast<uint32_t>(matches_.size());
  }

  // The cheapest path through [start, end) under `costs`, into `path`.
  void ShortestPath(uint32_t start, uint32_t end, const Costs& costs, std::vector<Step>& path) {
    const uint32_t base = segmentStart_;
    cost_.resize(end - start + 1);
    choice_.resize(end - start + 1);
    cost_[end - start] = 0;
    const uint8_t* data = input_.data();
    for (uint32_t pos = end; pos-- > start;) {
      const uint32_t i = pos - start;
      uint32_t best = cost_[i + 1] + costs.literal[data[pos]];
      uint32_t bestLength = 1;
      uint32_t bestDistance = 0;
      const uint32_t room = end - pos;
      uint32_t length = kMinMatch;
      for (uint32_t m = matchBegin_[pos - base]; m < matchBegin_[pos - base + 1]; ++m) {
        const Step match = matches_[m];
        const uint32_t longest = std::min<uint32_t>(match.length, room);
        const uint32_t distanceCost = costs.distance[matchSlots_[m]];
        // Without branches: which length wins is as good as random to a predictor.
        uint32_t matchBest = UINT32_MAX;
        uint32_t matchLength = 0;
        for (; length <= longest; ++length) {
          const uint32_t c = cost_[i + length] + costs.length[length];
          const bool better = c < matchBest;
          matchBest = better ? c : matchBest;
          matchLength = better ? length : matchLength;
        }
        if (matchLength != 0 && matchBest + distanceCost < best) {
          best = matchBest + distanceCost;
          bestLength = matchLength;
          bestDistance = match.distance;
        }
        if (longest < match.length) break;
      }
      cost_[i] = best;
      choice_[i] = {static_cast<uint16_t>(bestLength), static_cast<uint16_t>(bestDistance)};
    }
    path.clear();
    for (uint32_t pos = start; pos < end; pos += choice_[pos - start].length)
      path.push_back(choice_[pos - start]);
  }

  // The longest match at each position unless the next position has a longer one: a path
  // found without prices, whose statistics price the first shortest path.
  void LazyPath(uint32_t start, uint32_t end, std::vector<Step>& path) const {
    auto longest = [&](uint32_t pos) {
      const uint32_t first = matchBegin_[pos - start];
      const uint32_t last = matchBegin_[pos - start + 1];
      return first == last ? Step{1, 0} : matches_[last - 1];
    };
    path.clear();
    for (uint32_t pos = start; pos < end;) {
      Step step = longest(pos);
      if (pos + step.length > end) step = {static_cast<uint16_t>(end - pos), step.distance};
      if (step.length < kMinMatch || (pos + 1 < end && longest(pos + 1).length > step.length)) {
        step = {1, 0};
      }
      path.push_back(step);
      pos += step.length;
    }
  }

  // Splits steps [first, last) of `path` where two blocks cost less than one, recursively;
  // appends the boundaries (step indices) of the pieces' ends to `ends`.
  void SplitSteps(std::span<const Step> path, const std::vector<uint32_t>& offsets, uint32_t first,
                  uint32_t last, std::vector<uint32_t>& ends) {
    constexpr uint32_t kCandidates = 16;
    if (last - first < 2 * kMinBlockSteps) {
      ends.push_back(last);
      return;
    }
    const uint8_t* data = input_.data() + segmentStart_;
    const Histogram whole = CountSteps(path.subspan(first, last - first), data + offsets[first]);
    const uint64_t wholeBits = EstimatedBlockBits(whole);
    // Coarse candidates, then a finer look on both sides of the best one.
    uint32_t lo = first + kMinBlockSteps;
    uint32_t hi = last - kMinBlockSteps;
    uint64_t bestBits = wholeBits;
    uint32_t bestAt = 0;
    for (int round = 0; round < 2 && lo < hi; ++round) {
      const uint32_t step = std::max<uint32_t>(1, (hi - lo) / kCandidates);
      Histogram left = CountSteps(path.subspan(first, lo - first), data + offsets[first]);
      uint32_t counted = lo;
      for (uint32_t at = lo; at <= hi; at += step) {
        for (; counted < at; ++counted)
          left.Add(path[counted], data[offsets[counted]]);
        Histogram right = whole;
        for (uint32_t s = 0; s < kLiteralLengthSymbols; ++s)
          right.literalLength[s] -= left.literalLength[s];
        for (uint32_t s = 0; s < kDistanceSymbols; ++s)
          right.distance[s] -= left.distance[s];
        const uint64_t bits = EstimatedBlockBits(left) + EstimatedBlockBits(right);
        if (bits < bestBits) {
          bestBits = bits;
          bestAt = at;
        }
      }
      if (bestAt == 0) break;
      lo = std::max(first + kMinBlockSteps, bestAt - std::min(bestAt, step));
      hi = std::min(last - kMinBlockSteps, bestAt + step);
    }
    if (bestAt == 0) {
      ends.push_back(last);
      return;
    }
    SplitSteps(path, offsets, first, bestAt, ends);
    SplitSteps(path, offsets, bestAt, last, ends);
  }

  void ParseSegment(uint32_t start, uint32_t end, bool last) {
    segmentStart_ = start;
    FindMatches(start, end);
    LazyPath(start, end, path_);
    ShortestPath(start, end, CostsFromHistogram(CountSteps(path_, input_.data() + start)), path_);
    // Blocks split on a path priced for the whole segment, each parsed again on its own; then
    // split again on the better path, and each block parsed once more before it is sent.
    for (uint32_t round = 0; round < 2; ++round) {
      offsets_.resize(path_.size() + 1);
      uint32_t offset = 0;
      for (size_t i = 0; i < path_.size(); ++i) {
        offsets_[i] = offset;
        offset += path_[i].length;
      }
      offsets_[path_.size()] = offset;
      blockEnds_.clear();
      SplitSteps(path_, offsets_, 0, static_cast<uint32_t>(path_.size()), blockEnds_);
      refined_.clear();
      uint32_t firstStep = 0;
      for (const uint32_t lastStep : blockEnds_) {
        const uint32_t blockStart = start + offsets_[firstStep];
        const uint32_t blockEnd = start + offsets_[lastStep];
        best_.assign(path_.begin() + firstStep, path_.begin() + lastStep);
        Refine(blockStart, blockEnd, round == 0 ? settings_.passes : kFinalPasses);
        if (round == 0) {
          refined_.insert(refined_.end(), best_.begin(), best_.end());
        } else {
          EmitBlock(blockStart, blockEnd, last && lastStep == path_.size());
        }
        firstStep = lastStep;
      }
      path_.swap(refined_);
    }
  }

  // Parses [start, end) again on its own statistics, up to `passes` times, starting from best_;
  // leaves the cheapest path in best_.
  void Refine(uint32_t start, uint32_t end, uint32_t passes) {
    const uint8_t* data = input_.data() + start;
    Histogram h = CountSteps(best_, data);
    uint64_t bestBits = coder_.DynamicBits(h);
    for (uint32_t pass = 0; pass < passes; ++pass) {
      ShortestPath(start, end, CostsFromHistogram(h), trial_);
      const Histogram th = CountSteps(trial_, data);
      const uint64_t bits = coder_.DynamicBits(th);
      if (bits >= bestBits) {
        if (bits == bestBits) break;
        h = th;  // a worse path can still lead to a better one; keep the best
        continue;
      }
      bestBits = bits;
      best_.swap(trial_);
      h = th;
    }
  }

  // Sends best_, the path through [start, end), in the cheapest form.
  void EmitBlock(uint32_t start, uint32_t end, bool final) {
    const uint8_t* data = input_.data() + start;
    Histogram h = CountSteps(best_, data);
    uint64_t bestBits = coder_.Plan(h, plan_, true);
    enum class Form { kDynamic, kFixed, kStored } form = Form::kDynamic;
    uint64_t fixedBits = FixedBlockBits(h);
    // A parse for the fixed codes pays only where they come close already.
    if (end - start < kFixedTrialLimit && fixedBits < bestBits + bestBits / 8) {
      ShortestPath(start, end, FixedCosts(), trial_);
      const uint64_t bits = FixedBlockBits(CountSteps(trial_, data));
      if (bits < fixedBits) {
        fixedBits = bits;
      } else {
        trial_ = best_;
      }
    } else {
      trial_ = best_;
    }
    if (fixedBits <= bestBits) {
      form = Form::kFixed;
      bestBits = fixedBits;
    }
    if (StoredBits(out_.PendingBits(), end - start) < bestBits + 3) form = Form::kStored;
    switch (form) {
      case Form::kDynamic:
        EmitDynamicBlock(out_, plan_, best_, data, final);
        break;
      case Form::kFixed:
        EmitFixedBlock(out_, trial_, data, final);
        break;
      case Form::kStored:
        EmitStoredBlocks(out_, data, end - start, final);
        break;
    }
  }

  std::span<const uint8_t> input_;
  const OptimalDeflateSettings& settings_;
  MatchTree tree_;
  BitWriter out_;
  BlockCoder coder_;
  DynamicPlan plan_;
  uint32_t segmentStart_ = 0;
  std::vector<uint32_t> matchBegin_;  // per position of the segment: its first match
  std::vector<Step> matches_;
  std::vector<uint8_t> matchSlots_;  // each match's distance slot
  std::vector<uint32_t> cost_;
  std::vector<Step> choice_;
  std::vector<Step> path_;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> blockEnds_;
  std::vector<Step> refined_;
  std::vector<Step> best_;
  std::vector<Step> trial_;
};

}  // namespace

void OptimalDeflate(std::span<const uint8_t> input, bool last,
                    const OptimalDeflateSettings& settings, std::vector<uint8_t>& output) {
  output.clear();
  Parser parser(input, settings, output);
  parser.Run(last);
}

}  // namespace quorvex
