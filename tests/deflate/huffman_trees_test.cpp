// Code tables, Huffman code construction, run-length coded headers, the block form choice and the
// bit output, exercised on the compressor record directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "deflate/bit_output.h"
#include "deflate/block_flush.h"
#include "deflate/deflate_compressor.h"
#include "deflate/huffman_trees.h"
#include "deflate_test_support.h"

namespace quorvex::testing {
namespace {

// A record ready for the operations below: tables built, output collected in memory.
struct Harness {
  std::unique_ptr<DeflateCompressor> compressor = CreateCompressor();
  uint8_t stage[kDefaultStageCapacity];
  Bytes output;
  std::vector<uint32_t> drainCalls;  // the count of every call, zero counts included

  explicit Harness(uint32_t stageCapacity = kDefaultStageCapacity) {
    DeflateCompressor& c = *compressor;
    // The record keeps pointers into this object, to the harness as owner and to its stage array,
    // so a Harness must stay at one address. That is why FindBlock hands its harness around
    // through a unique_ptr.
    c.owner = this;
    c.compressionLevel = 8;
    // The lambda captures nothing and finds its harness through the owner pointer. The count is
    // logged before the bytes are taken and the count cleared, so drainCalls keeps the size the
    // compressor passed in.
    c.drainOutput = [](void* owner, uint8_t* buffer, uint32_t* count) {
      auto& self = *static_cast<Harness*>(owner);
      self.drainCalls.push_back(*count);
      self.output.insert(self.output.end(), buffer, buffer + *count);
      *count = 0;
    };
    c.outputStage = stage;
    // The stage array has a fixed size, so a test may pass a smaller capacity than the default but
    // not a larger one.
    c.stageCapacity = stageCapacity;
    ct_init(c);
  }
  DeflateCompressor& operator*() { return *compressor; }
};

TEST(CodeTables, MapEveryLengthAndDistanceAsRfc1951Does) {
  Harness h;
  DeflateCompressor& c = *h;
  EXPECT_EQ(c.failureText, nullptr);
  const int lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  const int distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  for (int length = 3; length <= 258; ++length) {
    // Steps down from the last code to the largest base not above the length: 12 passes over base
    // 13 and stops at base 11, code 8. The loop ends at code 0 at the latest, because the shortest
    // length equals its base.
    int code = 28;
    while (lengthBase[code] > length)
      --code;
    if (length == 258) code = 28;
    ASSERT_EQ(c.lengthSymbol[length - 3], code) << "length " << length;
    // A floor matters where extra bits carry the offset from it. Floors are held less 3, as the
    // lengths are: code 9 starts at length 13 and has the floor 10.
    if (kLengthExtraBits[code] != 0) {
      ASSERT_EQ(c.lengthFloor[code], lengthBase[code] - 3) << "length " << length;
    }
  }
  for (int distance = 1; distance <= 32768; ++distance) {
    int code = 29;
    while (distanceBase[code] > distance)
      --code;
    // DistanceCode takes the distance less one. Distances 5 and 6, passed as 4 and 5, both give
    // code 4, whose floor is 4.
    ASSERT_EQ(DistanceCode(c, distance - 1), static_cast<uint32_t>(code))
        << "distance " << distance;
    ASSERT_EQ(c.distanceFloor[code], distanceBase[code] - 1);
  }
  // The fixed codes, bit-reversed: 0 -> 00110000, 144 -> 110010000, 256 -> 0000000, 280 ->
  // 11000000, distance 3 -> 00011.
  EXPECT_EQ(c.fixedLiteralTree[0].bitLength, 8);
  // Deflate sends a Huffman code from its top bit, while the bit output fills bytes from the low
  // end, so the tables hold the codes already reversed: 00110000 is kept as 00001100.
  EXPECT_EQ(c.fixedLiteralTree[0].codeBits, MirrorCode(0b00110000, 8));
  EXPECT_EQ(c.fixedLiteralTree[144].bitLength, 9);
  EXPECT_EQ(c.fixedLiteralTree[144].codeBits, MirrorCode(0b110010000, 9));
  EXPECT_EQ(c.fixedLiteralTree[256].bitLength, 7);
  EXPECT_EQ(c.fixedLiteralTree[256].codeBits, 0);
  EXPECT_EQ(c.fixedLiteralTree[280].codeBits, MirrorCode(0b11000000, 8));
  EXPECT_EQ(c.fixedDistanceTree[3].codeBits, MirrorCode(3, 5));
  EXPECT_EQ(MirrorCode(0b1, 1), 0b1u);
  EXPECT_EQ(MirrorCode(0b10110, 5), 0b01101u);
  EXPECT_EQ(MirrorCode(0xFF01, 16), 0x80FFu);
}

// --- Forced distance symbols ---------------------------------------------------------------------

struct ForcedCase {
  std::vector<int> used;    // distance codes with weight
  // With no code or one code in use, symbols are added until there are two: the next code while
  // the highest is below 2, otherwise code 0. So {1} becomes {1, 2} and the highest rises to 2,
  // while {5} becomes {0, 5} and the highest stays 5.
  int highestUsed;          // then announced: highestUsed + 1 codes
  std::vector<int> inCode;  // symbols with a length after the build
};

class ForcedDistanceSymbols : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedDistanceSymbols, MakeTheCodeTwoSymbolsWithoutChangingTheSizes) {
  const ForcedCase& param = GetParam();
  Harness h;
  DeflateCompressor& c = *h;
  for (int code : param.used)
    c.adaptiveDistanceTree[code].weight = 5;
  MakeAlphabetCode(c, c.distanceInfo);
  EXPECT_EQ(c.distanceInfo.highestUsed, param.highestUsed);
  std::vector<int> inCode;
  for (int n = 0; n <= c.distanceInfo.highestUsed; ++n) {
    if (c.adaptiveDistanceTree[n].bitLength != 0) inCode.push_back(n);
  }
  EXPECT_EQ(inCode, param.inCode);
  // Only the real weights count: 5 per used code, times its length and extra bits.
  uint32_t dynamicExpected = 0, fixedExpected = 0;
  for (int code : param.used) {
    // For codes 3 and 9, both of length 1 with 0 and 3 extra bits, the dynamic size is 5 * 1 + 5 *
    // 4 = 25 bits. The fixed size is 5 * 5 + 5 * 8 = 65, since a fixed distance code has 5 bits.
    // With no code in use both sums stay 0, which shows that added symbols cost nothing here.
    dynamicExpected += 5 * (c.adaptiveDistanceTree[code].bitLength + kDistanceExtraBits[code]);
    fixedExpected += 5 * (5 + kDistanceExtraBits[code]);
  }
  EXPECT_EQ(c.dynamicBits, dynamicExpected);
  EXPECT_EQ(c.fixedBits, fixedExpected);
}

INSTANTIATE_TEST_SUITE_P(Deflate, ForcedDistanceSymbols,
                         ::testing::Values(ForcedCase{{}, 1, {0, 1}}, ForcedCase{{0}, 1, {0, 1}},
                                           ForcedCase{{1}, 2, {1, 2}}, ForcedCase{{5}, 5, {0, 5}},
                                           ForcedCase{{3, 9}, 9, {3, 9}}));

TEST(ForcedDistanceSymbols, BlockWithoutMatchesAnnouncesTwoDistanceCodes) {
  // The second block of this input is all literals and coded (its start slid out).
  const DecodedStream decoded =
      DecodeStream(Compress(RandomBytesWithoutRepeats(100000, 21), 8).stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_GE(decoded.blocks.size(), 2u);
  // The distance lengths appear in the header of a dynamic block, type 2, so the checks below mean
  // something for that form alone.
  ASSERT_EQ(decoded.blocks[1].type, 2);
  EXPECT_EQ(decoded.blocks[1].distanceCodes, 2);
  EXPECT_EQ(decoded.blocks[1].distanceLengths, (std::vector<uint8_t>{1, 1}));
}

// --- Length limits
// ----------------------------------------------------------------------------------

// Kraft sum of the lengths in units of 2^-15; a complete code sums to 32768.
uint32_t KraftSum(const TreeNode* tree, int count) {
  uint32_t sum = 0;
  for (int n = 0; n < count; ++n) {
    // Length 0 marks a symbol that is not in the code, and counting it would add a full 32768.
    // Lengths 1, 2 and 2 give 16384 + 8192 + 8192 = 32768, a complete code.
    if (tree[n].bitLength != 0) sum += 1u << (15 - tree[n].bitLength);
  }
  return sum;
}

TEST(LengthLimit, SkewedWeightsAreCutTo15BitsAndTheCodeStaysComplete) {
  Harness h;
  DeflateCompressor& c = *h;
  ResetBlock(c);
  // Weights 1, 1, 2, 4, ... 2^14 (and end of block, 1) make a chain-shaped tree 17 levels deep.
  c.adaptiveLiteralTree[0].weight = 1;
  // Symbol 15 gets the largest weight, 16384. Together with the end of block the weights add up to
  // 32769, which still fits in 16 bits.
  for (int n = 1; n < 16; ++n)
    c.adaptiveLiteralTree[n].weight = static_cast<uint16_t>(1 << (n - 1));
  // The weights are copied before the build, so the expected size below does not depend on what
  // the build leaves in the nodes.
  std::vector<uint16_t> weights;
  for (int n = 0; n <= 256; ++n)
    weights.push_back(c.adaptiveLiteralTree[n].weight);
  MakeAlphabetCode(c, c.literalInfo);
  EXPECT_EQ(c.failureText, nullptr);
  int longest = 0;
  uint32_t bits = 0;
  for (int n = 0; n <= 256; ++n) {
    longest = std::max<int>(longest, c.adaptiveLiteralTree[n].bitLength);
    // Literals and the end of block have no extra bits, so weight times length is their whole
    // cost.
    bits += weights[n] * c.adaptiveLiteralTree[n].bitLength;
  }
  EXPECT_EQ(longest, 15);
  // A larger sum would mean that some codes collide, a smaller one that some bit patterns stand
  // for no symbol.
  EXPECT_EQ(KraftSum(c.adaptiveLiteralTree, kLiteralSymbols), 32768u);
  EXPECT_EQ(c.dynamicBits, bits) << "the size follows the repaired lengths";
}

TEST(LengthLimit, CodeLengthCodeIsCutTo7Bits) {
  Harness h;
  DeflateCompressor& c = *h;
  uint32_t a = 1, b = 1;
  // Fibonacci weights, 1, 1, 2, 3, 5 and so on up to 4181, make each merge take the previous
  // subtree and one more symbol. Without a limit the two lightest of the 19 symbols would sit 18
  // levels deep. The dynamic header has 3 bits for each of these lengths, hence the limit of 7.
  for (int n = 0; n < kCodeLengthSymbols; ++n) {
    c.codeLengthTree[n].weight = static_cast<uint16_t>(a);
    const uint32_t next = a + b;
    a = b;
    b = next;
  }
  MakeAlphabetCode(c, c.codeLengthInfo);
  EXPECT_EQ(c.failureText, nullptr);
  uint32_t sum = 0;
  for (int n = 0; n < kCodeLengthSymbols; ++n) {
    // Every symbol has a weight, so none may be left without a code.
    ASSERT_GE(c.codeLengthTree[n].bitLength, 1);
    ASSERT_LE(c.codeLengthTree[n].bitLength, 7);
    sum += 1u << (7 - c.codeLengthTree[n].bitLength);
  }
  EXPECT_EQ(sum, 128u);
}

// --- Run-length coded code lengths
// ------------------------------------------------------------------

struct RunCase {
  const char* what;
  std::vector<uint16_t> lengths;
  // Listed by ascending symbol and without zero weights, because the test collects its list that
  // way and compares the two as a whole.
  std::vector<std::pair<int, int>> weights;  // code length symbol -> expected weight
};

class LengthRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(LengthRuns, AreTalliedAsTheRunRulesSay) {
  const RunCase& param = GetParam();
  Harness h;
  DeflateCompressor& c = *h;
  // The extra node keeps an access one past the last length inside the vector.
  std::vector<TreeNode> tree(param.lengths.size() + 1);
  for (size_t n = 0; n < param.lengths.size(); ++n)
    tree[n].bitLength = param.lengths[n];
  // The last argument is the highest index, not the number of lengths.
  TallyLengthRuns(c, tree.data(), static_cast<int32_t>(param.lengths.size()) - 1);
  std::vector<std::pair<int, int>> weights;
  for (int s = 0; s < kCodeLengthSymbols; ++s) {
    if (c.codeLengthTree[s].weight != 0) weights.emplace_back(s, c.codeLengthTree[s].weight);
  }
  EXPECT_EQ(weights, param.weights) << param.what;
  EXPECT_EQ(c.failureText, nullptr);
}

std::vector<uint16_t> Repeat(uint16_t length, int count) {
  // Parentheses are needed here: braces would be read as a list of two elements.
  return std::vector<uint16_t>(count, length);
}
std::vector<uint16_t> Join(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Deflate, LengthRuns,
    ::testing::Values(
        RunCase{"four equal after a different one: the length once, then 16 (3)",
                {2, 3, 3, 3, 3, 2},
                {{2, 2}, {3, 1}, {16, 1}}},
        RunCase{"fourteen equal: 7 (length + 16), then runs of at most 6",
                Repeat(4, 14),
                {{4, 2}, {16, 2}}},
        RunCase{"three equal nonzero lengths are sent one by one", {5, 5, 5}, {{5, 3}}},
        RunCase{"one or two zeros are sent as 0", {1, 0, 1, 0, 0, 1}, {{0, 3}, {1, 3}}},
        RunCase{"3..10 zeros use 17",
                Join({{1}, Repeat(0, 3), {1}, Repeat(0, 10), {1}}),
                {{1, 3}, {17, 2}}},
        RunCase{"11..138 zeros use 18",
                Join({{1}, Repeat(0, 11), {1}, Repeat(0, 138), {1}}),
                {{1, 3}, {18, 2}}},
        RunCase{"140 zeros: 18 (138), then two zeros",
                Join({{1}, Repeat(0, 140), {1}}),
                {{0, 2}, {1, 2}, {18, 1}}}));

// The run symbols the run rules give for a list of lengths, written out independently.
std::vector<int> ExpectedRunSymbols(const std::vector<uint8_t>& lengths) {
  std::vector<int> symbols;
  // No length equals -1, so the first one can't be taken for a repeat of something before it.
  int previous = -1;
  size_t n = 0;
  while (n < lengths.size()) {
    const int current = lengths[n];
    size_t run = 1;
    // Symbol 16 repeats the previous length 3 to 6 times. After a different length the length
    // itself goes first, which makes 7 the longest run. Fourteen equal lengths split into 7, 6 and
    // 1.
    const size_t maxRun = current == 0 ? 138 : (current == previous ? 6 : 7);
    while (n + run < lengths.size() && lengths[n + run] == current && run < maxRun)
      ++run;
    // A new nonzero length needs a run of 4, one for the length itself and the 3 that symbol 16
    // repeats at least.
    const size_t minRun = current == 0 ? 3 : (current == previous ? 3 : 4);
    if (run < minRun) {
      symbols.insert(symbols.end(), run, current);
    } else if (current != 0) {
      size_t repeat = run;
      // The length itself covers one entry of the run, so symbol 16 repeats one fewer: a fresh run
      // of 7 becomes the length, 16 and 6.
      if (current != previous) {
        symbols.push_back(current);
        --repeat;
      }
      symbols.push_back(16);
      // The repeat count follows its symbol as an entry of its own, the form in which the decoded
      // header is compared.
      symbols.push_back(static_cast<int>(repeat));
    } else {
      symbols.push_back(run <= 10 ? 17 : 18);
      symbols.push_back(static_cast<int>(run));
    }
    // After zeros the previous length is 0, so a nonzero length that follows is sent itself before
    // symbol 16 can repeat it.
    previous = current;
    n += run;
  }
  return symbols;
}

TEST(LengthRuns, DynamicHeadersSendTheRunsTheRulesDefine) {
  // Literal/length and distance lengths are walked separately, each from a fresh start.
  int dynamicBlocks = 0;
  for (const Bytes& input : {SampleText(100000, 22), SampleBinary(100000, 23)}) {
    const DecodedStream decoded = DecodeStream(Compress(input, 8).stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    for (const DecodedBlock& block : decoded.blocks) {
      if (block.type != 2) continue;
      ++dynamicBlocks;
      // Joining the lists before finding the runs would give other symbols: 5, 5 at the end of one
      // and 5, 5 at the start of the other are four single lengths here, but would become 5 and a
      // 16 for three more.
      std::vector<int> expected = ExpectedRunSymbols(block.literalLengths);
      const std::vector<int> distance = ExpectedRunSymbols(block.distanceLengths);
      expected.insert(expected.end(), distance.begin(), distance.end());
      EXPECT_EQ(block.lengthSymbols, expected);
    }
  }
  // Without this check the test would pass even if no block had a dynamic header.
  EXPECT_GT(dynamicBlocks, 0);
}

// --- The block form
// ------------------------------------------------------------------------------------

// Sizes in bytes (with the 3 header bits) of the block recorded in c, computed on a copy.
std::pair<uint32_t, uint32_t> FixedAndDynamicBytes(const DeflateCompressor& c) {
  // The builds change the trees and the size counters, and the caller still has to flush the
  // original record.
  auto copy = std::make_unique<DeflateCompressor>(c);
  FillAlphabetInfo(*copy);
  MakeAlphabetCode(*copy, copy->literalInfo);
  MakeAlphabetCode(*copy, copy->distanceInfo);
  // Comes after both alphabets, because the header describes the code lengths those builds
  // produce, and its cost belongs to the dynamic size.
  PrepareLengthCode(*copy);
  // Adding 7 before the shift rounds up to whole bytes: 50 bits of content and 3 of header give 60
  // >> 3 = 7.
  return {(copy->fixedBits + 3 + 7) >> 3, (copy->dynamicBits + 3 + 7) >> 3};
}

// Records literals from a small alphabet until a block is found whose fixed and dynamic sizes
// are equal in bytes (tie) or differ; returns the record and the sizes.
struct RecordedBlock {
  std::unique_ptr<Harness> harness;
  uint32_t fixedBytes = 0, dynamicBytes = 0;
};

RecordedBlock FindBlock(bool tie) {
  // The seeds run in a fixed order and the generator's sequence is set by the C++ standard, so the
  // search finds the same block on each run. If no seed fits, the harness in the result is null,
  // which callers must check.
  for (uint64_t seed = 0; seed < 20000; ++seed) {
    RecordedBlock block{std::make_unique<Harness>()};
    DeflateCompressor& c = **block.harness;
    std::mt19937_64 generator(seed);
    // 10 to 69 literals drawn from 2 to 13 letters: blocks this short keep the fixed size and the
    // dynamic size, with its header, close together.
    const int count = 10 + static_cast<int>(generator() % 60);
    const int alphabet = 2 + static_cast<int>(generator() % 12);
    for (int i = 0; i < count; ++i)
      ct_tally(c, 0, 'a' + generator() % alphabet);
    std::tie(block.fixedBytes, block.dynamicBytes) = FixedAndDynamicBytes(c);
    if ((block.fixedBytes == block.dynamicBytes) == tie) return block;
  }
  return {};
}

TEST(BlockForm, FixedCodesWinATieWithDynamicCodes) {
  RecordedBlock block = FindBlock(true);
  ASSERT_NE(block.harness, nullptr) << "no tie found";
  Harness& h = *block.harness;
  // A null data pointer rules out the stored form, so the choice is between the two coded forms.
  FinishBlock(*h, nullptr, 1000, 1);
  const DecodedStream decoded = DecodeStream(h.output);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.blocks[0].type, 1);
  EXPECT_EQ(h.output.size(), block.fixedBytes);
  EXPECT_EQ((*h).failureText, nullptr);
}

class StoredChoice : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(StoredChoice, IsTakenWhenItsBytesDoNotExceedTheBetterCodedForm) {
  const auto [margin, hasData] = GetParam();  // coveredLength + 4 - best
  RecordedBlock block = FindBlock(false);
  ASSERT_NE(block.harness, nullptr);
  Harness& h = *block.harness;
  const uint32_t best = std::min(block.fixedBytes, block.dynamicBytes);
  // The 4 are the length and its complement in front of the stored bytes. With a best size of 20,
  // margin 0 gives 16 bytes and a tie at 20, which the stored form wins; margin 1 gives 21 and
  // loses. A negative margin wraps in unsigned arithmetic and still yields the right value.
  const uint32_t covered = best - 4 + margin;
  // These bytes are unrelated to the recorded literals: a stored block copies them, while a coded
  // block sends the recorded symbols.
  Bytes data = RandomBytes(covered, 24);
  const uint32_t size = FinishBlock(*h, hasData ? data.data() : nullptr, covered, 1);
  const DecodedStream decoded = DecodeStream(h.output);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  const bool stored = margin <= 0 && hasData;
  EXPECT_EQ(decoded.blocks[0].type == 0, stored);
  if (stored) {
    EXPECT_EQ(decoded.blocks[0].stored, data);
  }
  // The block is final and padded to a byte, so the returned size covers the whole output.
  EXPECT_EQ(size, h.output.size());
  EXPECT_EQ((*h).failureText, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Deflate, StoredChoice,
                         ::testing::Values(std::make_tuple(-1, true), std::make_tuple(0, true),
                                           std::make_tuple(1, true), std::make_tuple(-1, false)));

TEST(BlockForm, EmptyFinalBlockIsTenFixedBits) {
  Harness h;
  // The header bits are 1 for final and 01 for fixed, which read 011 from the low end, then come
  // the seven zero bits of the end of block. Padded, that is 0x03 0x00. A stored block would need
  // 4 bytes for its lengths alone.
  EXPECT_EQ(FinishBlock(*h, (*h).inputWindow, 0, 1), 2u);
  EXPECT_EQ(h.output, (Bytes{0x03, 0x00}));
}

// --- Bit output
// ----------------------------------------------------------------------------------------

TEST(BitOutput, SixteenPendingBitsStayUntilTheNextCall) {
  Harness h;
  DeflateCompressor& c = *h;
  EmitBits(c, 0x1234, 13);
  EmitBits(c, 0x5, 3);
  // 13 and 3 bits fill the accumulator exactly, to 0xB234. The pair is staged, low byte first,
  // when the next bits no longer fit.
  EXPECT_EQ(c.accumulatedBitCount, 16u);
  EXPECT_EQ(c.stagedCount, 0u);
  EmitBits(c, 0x6B, 7);
  EXPECT_EQ(c.stagedCount, 2u);
  EXPECT_EQ(c.accumulatedBitCount, 7u);
  EXPECT_EQ(c.bitAccumulator, 0x6Bu);
  EXPECT_EQ(c.outputStage[0], 0x34);
  EXPECT_EQ(c.outputStage[1], 0xB2);  // 0x12 (5 bits) | 0x5 << 5
  // Counts the bits handed over, 13 + 3 + 7, including the 7 that are not staged yet.
  EXPECT_EQ(c.bitsEmitted, 23u);
}

class Alignment : public ::testing::TestWithParam<std::pair<uint32_t, size_t>> {};

TEST_P(Alignment, StagesWhatIsPendingAndAlwaysDrains) {
  const auto [pending, bytes] = GetParam();
  Harness h;
  DeflateCompressor& c = *h;
  if (pending > 0) EmitBits(c, (1u << pending) - 1, pending);
  AlignToByte(c);
  // With nothing pending the owner is still called once, with a count of 0.
  EXPECT_EQ(h.drainCalls, std::vector<uint32_t>{static_cast<uint32_t>(bytes)});
  // The padding counts as emitted: 9 pending bits become 16.
  EXPECT_EQ(c.bitsEmitted, 8 * bytes);
  EXPECT_EQ(c.accumulatedBitCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Deflate, Alignment,
                         ::testing::Values(std::pair{0u, size_t{0}}, std::pair{1u, size_t{1}},
                                           std::pair{8u, size_t{1}}, std::pair{9u, size_t{2}},
                                           std::pair{15u, size_t{2}}));

TEST(BitOutput, StoredBlockIsPaddingLengthComplementThenTheBytes) {
  Harness h;
  DeflateCompressor& c = *h;
  EmitBits(c, 1, 3);  // final, stored
  Bytes data = {9, 8, 7, 6, 5};
  EmitStoredBlock(c, data.data(), static_cast<uint32_t>(data.size()));
  // The three header bits are padded to 0x01, then come the length 5 as 05 00 and its complement
  // 0xFFFA as FA FF, both low byte first.
  EXPECT_EQ(h.output, (Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 9, 8, 7, 6, 5}));
  EXPECT_EQ(c.bitsEmitted, 8 + 32 + 8 * 5u);
  // One drain for the alignment, one for the four length bytes and one for the data.
  EXPECT_EQ(h.drainCalls, (std::vector<uint32_t>{1, 4, 5}));
}

TEST(BitOutput, OddStageDrainsBeforeAPairWouldNotFit) {
  Harness h(5);
  DeflateCompressor& c = *h;
  for (int i = 0; i < 3; ++i)
    EmitBits(c, 0xABC, 12);  // 36 bits: two pairs staged
  // 36 bits are two pairs and 4 bits left over. The 13 below make 17, one more than the
  // accumulator holds.
  EXPECT_EQ(c.stagedCount, 4u);
  EmitBits(c, 0x3, 13);  // a third pair: 4 >= 5 - 1, so the stage drains first
  EXPECT_EQ(h.drainCalls, std::vector<uint32_t>{4});
  // The third pair goes to the start of the emptied stage. The fifth byte stays unused, because
  // bytes are staged here in pairs.
  EXPECT_EQ(c.stagedCount, 2u);
}

}  // namespace
}  // namespace quorvex::testing
