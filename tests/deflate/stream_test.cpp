// The compressor's streams: valid for zlib, exactly the parse our format defines (checked
// symbol by symbol against a slow reference), and the documented cases that pin the stream.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "deflate/deflate_compressor.h"
#include "deflate_test_support.h"

namespace quorvex::testing {
namespace {

// --- Every level, every kind of input: zlib inflates it, and the parse is the reference's
// ------------

// Words that share long prefixes, with a separator and a letter after each: the chains grow long,
// most of their entries agree with the scan on 3 to 8 bytes, and the searches go on along the
// keyed chain, often up to the chain budget.
Bytes SharedPrefixWords(size_t count, uint64_t seed) {
  static const char* const kWords[] = {"alpha",    "alphabet", "alpine", "alpaca",
                                       "altitude", "alter",    "always", "also",
                                       "value",    "valid",    "valve",  "vanish"};
  std::mt19937_64 generator(seed);
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kWords[generator() % std::size(kWords)];
    text += " ,.;"[generator() % 4];
    text += static_cast<char>('a' + generator() % 8);
  }
  return Bytes(text.begin(), text.end());
}

// Letters drawn at random from the first kinds of the alphabet: with few kinds, matches of 4 to 7
// bytes abound and longer ones are rare, so the searches walk long chains holding short matches.
Bytes RandomLetters(size_t count, int kinds, uint64_t seed) {
  std::mt19937_64 generator(seed);
  Bytes letters(count);
  for (uint8_t& letter : letters)
    letter = static_cast<uint8_t>('a' + generator() % kinds);
  return letters;
}

Bytes Concatenated(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct InputCase {
  std::string name;
  std::function<Bytes()> make;
};

const std::vector<InputCase>& InputCases() {
  static const std::vector<InputCase> cases = {
      {"Empty", [] { return Bytes{}; }},
      {"OneByte", [] { return Bytes{'x'}; }},
      {"TwoBytes",
       [] {
         return Bytes{'x', 'y'};
       }},
      {"ThreeBytes",
       [] {
         return Bytes{'x', 'y', 'x'};
       }},
      {"Run", [] { return Bytes(70000, 'a'); }},
      {"Text", [] { return SampleText(140000, 1); }},  // slides the window twice
      {"Binary", [] { return SampleBinary(140000, 2); }},
      {"Random", [] { return RandomBytes(100000, 3); }},  // stored blocks
      // Exactly at and around the slide threshold, where the end of input meets a slide.
      {"SlideEdge", [] { return SampleText(65276, 4); }},
      {"SlideEdgeRun", [] { return Bytes(65276, 'z'); }},
      // Long chains of near-equal candidates: searches end on the chain budget rather than the
      // window limit, and longer matches turn up among the four candidates of one packed link.
      {"RepeatedChunks", [] { return ChunkedInput(24, 200, 700, 5); }},
      // The keyed chain: keyed on 8 bytes, on 4, and on 4 and then on 8 within one entry.
      {"SharedPrefixes", [] { return SharedPrefixWords(18000, 16); }},
      {"FewLetters", [] { return RandomLetters(100000, 6, 7); }},
      {"FewLettersThenWords",
       [] { return Concatenated(RandomLetters(50000, 6, 7), SharedPrefixWords(9000, 16)); }},
  };
  return cases;
}

class EveryInputAndLevel : public ::testing::TestWithParam<std::tuple<size_t, int32_t>> {};

TEST_P(EveryInputAndLevel, InflatesBackAndMatchesTheReferenceParse) {
  const auto [caseIndex, level] = GetParam();
  const Bytes input = InputCases()[caseIndex].make();
  const CompressResult result = Compress(input, level);

  EXPECT_EQ(result.failureText, nullptr) << result.failureText;
  EXPECT_EQ(result.returnedSize, result.stream.size());
  Bytes restored;
  ASSERT_TRUE(InflateRaw(result.stream, restored));
  ASSERT_EQ(restored, input);

  const DecodedStream decoded = DecodeStream(result.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.bytesUsed, result.stream.size()) << "bytes after the final block";
  const std::vector<ReferenceBlock> reference = ReferenceParse(input, level);
  ASSERT_EQ(decoded.blocks.size(), reference.size());
  for (size_t b = 0; b < reference.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    EXPECT_EQ(decoded.blocks[b].final, b + 1 == reference.size());
    EXPECT_EQ(decoded.blocks[b].outputLength, reference[b].coveredLength);
    if (decoded.blocks[b].type != 0) {
      ASSERT_EQ(decoded.blocks[b].symbols, reference[b].symbols);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Deflate, EveryInputAndLevel,
                         ::testing::Combine(::testing::Range<size_t>(0, InputCases().size()),
                                            ::testing::Range(1, 9)),
                         [](const auto& info) {
                           return InputCases()[std::get<0>(info.param)].name + "_Level" +
                                  std::to_string(std::get<1>(info.param));
                         });

// --- Cases that pin the stream
// ------------------------------------------------------------------------

TEST(DeflateStream, EmptyInputIsOneFixedBlockOfTwoBytes) {
  const CompressResult result = Compress(Bytes{}, 8);
  EXPECT_EQ(result.stream, (Bytes{0x03, 0x00}));
  EXPECT_EQ(result.returnedSize, 2u);
  EXPECT_EQ(result.failureText, nullptr);
}

TEST(DeflateStream, SixEqualBytesAreTwoLiteralsAndOneMatchAtDistanceOne) {
  // Position 0 never serves as a match source, so the first match starts at 2 and refers to 1.
  const DecodedStream decoded = DecodeStream(Compress(Bytes(6, 'q'), 8).stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.blocks.size(), 1u);
  EXPECT_EQ(decoded.blocks[0].type, 1);
  EXPECT_EQ(decoded.blocks[0].symbols,
            (std::vector<Symbol>{Literal('q'), Literal('q'), Match(4, 1)}));
}

// Filler in which no three bytes repeat: a 16-bit counter, high byte first, from `first` on.
void AppendUniqueFiller(Bytes& data, size_t count, uint32_t& counter) {
  for (size_t i = 0; i < count; i += 2, ++counter) {
    data.push_back(static_cast<uint8_t>(0x80 | (counter >> 8)));
    if (i + 1 < count) data.push_back(static_cast<uint8_t>(counter));
  }
}

// The symbols of a stream as one list, with the input position where each starts.
std::vector<std::pair<size_t, Symbol>> PositionedSymbols(const DecodedStream& decoded) {
  std::vector<std::pair<size_t, Symbol>> list;
  size_t position = 0;
  for (const DecodedBlock& block : decoded.blocks) {
    for (const Symbol& symbol : block.symbols) {
      list.emplace_back(position, symbol);
      position += symbol.length == 0 ? 1 : symbol.length;
    }
  }
  return list;
}

class FarLengthThreeMatch : public ::testing::TestWithParam<std::tuple<uint32_t, int32_t, bool>> {};

TEST_P(FarLengthThreeMatch, IsTakenOnlyUpTo4096BackByTheLazyParse) {
  const auto [distance, level, expectMatch] = GetParam();
  Bytes input = {0x7F, 0x01, 0x02, 0x03};  // the three bytes sit at position 1
  uint32_t counter = 0;
  AppendUniqueFiller(input, distance - 3, counter);
  const size_t second = input.size();
  ASSERT_EQ(second, 1 + distance);
  input.insert(input.end(), {0x01, 0x02, 0x03, 0x05});  // a match of exactly 3
  AppendUniqueFiller(input, 300, counter);

  const DecodedStream decoded = DecodeStream(Compress(input, level).stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  bool found = false;
  for (const auto& [position, symbol] : PositionedSymbols(decoded)) {
    if (position != second) continue;
    found = true;
    if (expectMatch) {
      EXPECT_EQ(symbol, Match(3, static_cast<uint16_t>(distance)));
    } else {
      EXPECT_EQ(symbol, Literal(0x01));
    }
  }
  EXPECT_TRUE(found) << "no symbol starts at the second occurrence";
}

INSTANTIATE_TEST_SUITE_P(Deflate, FarLengthThreeMatch,
                         ::testing::Values(std::make_tuple(4096u, 8, true),
                                           std::make_tuple(4097u, 8, false),
                                           std::make_tuple(4097u, 4, false),
                                           // The greedy parse has no such rule.
                                           std::make_tuple(4097u, 3, true)));

TEST(DeflateStream, BlocksEndAt32767SymbolsWithoutEarlyFlush) {
  // Nearly every symbol a match, far from stored. (Level 8: see the random data below.)
  const Bytes input = ChunkedInput(64, 12, 40000, 5);
  for (int32_t level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const DecodedStream decoded = DecodeStream(Compress(input, level).stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_GE(decoded.blocks.size(), 2u);
    EXPECT_NE(decoded.blocks[0].type, 0);
    EXPECT_EQ(decoded.blocks[0].symbols.size(), 32767u);
  }
}

// Segments of `literals` fresh random bytes, each followed by a repeat of `matchLength` bytes.
Bytes SegmentedInput(size_t literals, size_t matchLength, size_t count, uint64_t seed) {
  const Bytes repeated = RandomBytes(matchLength, seed);
  Bytes input = repeated;
  Bytes fresh = RandomBytes(literals * count, seed + 1);
  for (size_t i = 0; i < count; ++i) {
    input.insert(input.end(), fresh.begin() + i * literals, fresh.begin() + (i + 1) * literals);
    input.insert(input.end(), repeated.begin(), repeated.end());
  }
  return input;
}

TEST(DeflateStream, EarlyFlushAfter4096SymbolsWithFewMatchesAboveLevel2) {
  // About 40 literals and one match of 258 per segment: a block that already halves its input.
  const Bytes input = SegmentedInput(40, 258, 150, 6);
  const DecodedStream level8 = DecodeStream(Compress(input, 8).stream);
  ASSERT_TRUE(level8.ok) << level8.error;
  EXPECT_EQ(level8.blocks[0].symbols.size(), 4096u);
  const DecodedStream level2 = DecodeStream(Compress(input, 2).stream);
  ASSERT_TRUE(level2.ok) << level2.error;
  EXPECT_GT(level2.blocks[0].symbols.size(), 4096u) << "levels 1 and 2 never flush early";
}

TEST(DeflateStream, NoEarlyFlushWhenHalfTheSymbolsAreMatches) {
  // After the first occurrences of the chunks nearly every symbol is a match: the block
  // compresses far better than half, but matches are not fewer than half the symbols.
  const DecodedStream decoded = DecodeStream(Compress(ChunkedInput(64, 12, 6000, 7), 8).stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_GT(decoded.blocks[0].symbols.size(), 4096u);
}

TEST(DeflateStream, RandomDataIsStoredWhileItsBlockIsInTheWindow) {
  // Every symbol a literal, so no early flush and every block covers exactly 32767 bytes.
  const DecodedStream decoded =
      DecodeStream(Compress(RandomBytesWithoutRepeats(200000, 8), 8).stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // The first block (0..32767) is flushed before any slide; the second starts at 32767, which
  // the slide at 65274 moves out of the window before the block ends, so it cannot be stored.
  ASSERT_GE(decoded.blocks.size(), 3u);
  EXPECT_EQ(decoded.blocks[0].type, 0);
  EXPECT_EQ(decoded.blocks[0].stored.size(), 32767u);
  EXPECT_NE(decoded.blocks[1].type, 0);
  EXPECT_EQ(decoded.blocks[1].symbols.size(), 32767u);
}

TEST(DeflateStream, OutputReachesTheOwnerInFullStagesThenOneShorterWrite) {
  const CompressResult result = Compress(SampleText(400000, 9), 8);
  const DecodedStream decoded = DecodeStream(result.stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  for (const DecodedBlock& block : decoded.blocks)
    ASSERT_NE(block.type, 0);
  ASSERT_GT(result.stream.size(), kDefaultStageCapacity);
  ASSERT_GE(result.drainSizes.size(), 2u);
  for (size_t i = 0; i + 1 < result.drainSizes.size(); ++i) {
    EXPECT_EQ(result.drainSizes[i], kDefaultStageCapacity) << "write " << i;
  }
  EXPECT_LT(result.drainSizes.back(), kDefaultStageCapacity);
}

TEST(DeflateStream, StoredBlockBytesGoToTheOwnerStraightFromTheWindow) {
  // Random data: the first block is stored. The alignment drains the header bits padded to a
  // byte, the four length bytes follow in a drain of their own, then the 32767 bytes.
  const CompressResult result = Compress(RandomBytesWithoutRepeats(40000, 10), 8);
  ASSERT_GE(result.drainSizes.size(), 3u);
  EXPECT_EQ(result.drainSizes[0], 1u);
  EXPECT_EQ(result.drainSizes[1], 4u);
  EXPECT_EQ(result.drainSizes[2], 32767u);
}

TEST(DeflateStream, StreamDoesNotDependOnStageSizeOrReadSizes) {
  const Bytes input = SampleBinary(150000, 11);
  std::unique_ptr<DeflateCompressor> compressor = CreateCompressor();
  const CompressResult plain = Compress(*compressor, input, 8);
  for (const auto& [stage, pullLimit] : {std::pair{6u, 1000u}, {7u, 1u}, {2u, 70000u}}) {
    SCOPED_TRACE("stage " + std::to_string(stage) + ", reads of " + std::to_string(pullLimit));
    const CompressResult varied = Compress(*compressor, input, 8, stage, pullLimit);
    EXPECT_EQ(varied.stream, plain.stream);
    EXPECT_EQ(varied.returnedSize, plain.returnedSize);
    EXPECT_EQ(varied.failureText, nullptr);
  }
}

// --- The calling sequence
// ------------------------------------------------------------------------------

class FlagWordByLevel : public ::testing::TestWithParam<std::pair<int32_t, uint16_t>> {};

TEST_P(FlagWordByLevel, MarksFastAndMaximumCompression) {
  const auto [level, expected] = GetParam();
  std::unique_ptr<DeflateCompressor> compressor = CreateCompressor();
  uint16_t flagWord = 0x0800;  // bits already set stay set
  uint8_t stage[64];
  const Bytes input = SampleText(1000, 12);
  struct Source {
    const Bytes* input;
    bool done = false;
  } source{&input};
  const uint32_t size = CompressEntry(
      *compressor, &source,
      [](DeflateCompressor& c, uint8_t* buffer, uint32_t maxCount) -> int32_t {
        auto& s = *static_cast<Source*>(c.owner);
        if (s.done) return -1;  // -1 ends the input as 0 does
        s.done = true;
        const uint32_t n = std::min<uint32_t>(maxCount, static_cast<uint32_t>(s.input->size()));
        std::copy(s.input->begin(), s.input->begin() + n, buffer);
        return static_cast<int32_t>(n);
      },
      [](void*, uint8_t*, uint32_t* count) { *count = 0; }, level, stage, sizeof stage, &flagWord);
  EXPECT_EQ(flagWord, 0x0800 | expected);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(compressor->failureText, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Deflate, FlagWordByLevel,
                         ::testing::Values(std::pair{1, uint16_t{4}}, std::pair{2, uint16_t{4}},
                                           std::pair{3, uint16_t{0}}, std::pair{5, uint16_t{0}},
                                           std::pair{7, uint16_t{0}}, std::pair{8, uint16_t{2}}));

TEST(DeflateCalls, LevelOutsideOneToEightFailsTheEntryButStillWritesAValidStream) {
  const Bytes input = SampleText(50000, 13);
  for (int32_t level : {0, -3, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const CompressResult result = Compress(input, level);
    ASSERT_NE(result.failureText, nullptr);
    EXPECT_STREQ(result.failureText, "bad pack level");
    Bytes restored;
    ASSERT_TRUE(InflateRaw(result.stream, restored));
    EXPECT_EQ(restored, input);
  }
}

TEST(DeflateStream, LongChainsAreWalkedAlongTheKeyedChainWithTheKeyThatPays) {
  // The parses themselves are checked against the reference above; this makes sure that those
  // inputs do take the keyed walk, which only long chains turn on, and with each key: 8 bytes
  // where the searches mostly hold long matches, 4 where they hold short ones.
  const struct {
    const char* name;
    Bytes input;
    uint32_t key;
  } cases[] = {
      {"shared prefixes", SharedPrefixWords(18000, 16), 8},
      {"few letters", RandomLetters(50000, 6, 7), 4},
      {"few letters, then words: the key changes",
       Concatenated(RandomLetters(50000, 6, 7), SharedPrefixWords(9000, 16)), 8},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::unique_ptr<DeflateCompressor> compressor = CreateCompressor();
    Compress(*compressor, testCase.input, 8);
    EXPECT_EQ(compressor->keyedChain.chosenKeyLength, testCase.key);
    EXPECT_EQ(compressor->keyedChain.keyLength, testCase.key);
    EXPECT_GT(compressor->keyedChain.coveredTo, compressor->keyedChain.coveredFrom);
  }
}

TEST(DeflateCalls, ReusedRecordStartsEveryEntryAfresh) {
  const Bytes text = SampleText(120000, 14);
  const Bytes binary = SampleBinary(90000, 15);
  const Bytes words = SharedPrefixWords(15000, 17);
  std::unique_ptr<DeflateCompressor> compressor = CreateCompressor();
  // A keyed chain left by one entry, on either key, must not leak into the next.
  const CompressResult keyed = Compress(*compressor, words, 8);
  EXPECT_EQ(Compress(*compressor, SharedPrefixWords(12000, 18), 8).stream,
            Compress(SharedPrefixWords(12000, 18), 8).stream);
  EXPECT_EQ(Compress(*compressor, RandomLetters(60000, 6, 19), 8).stream,
            Compress(RandomLetters(60000, 6, 19), 8).stream);
  EXPECT_EQ(Compress(*compressor, words, 8).stream, keyed.stream);
  const CompressResult first = Compress(*compressor, text, 8);
  Compress(*compressor, binary, 3);
  const CompressResult failed = Compress(*compressor, binary, 9);
  ASSERT_NE(failed.failureText, nullptr);
  const CompressResult again = Compress(*compressor, text, 8);
  EXPECT_EQ(again.failureText, nullptr);
  EXPECT_EQ(again.stream, first.stream);
  EXPECT_EQ(again.stream, Compress(text, 8).stream);
  EXPECT_EQ(Compress(*compressor, binary, 5).stream, Compress(binary, 5).stream);
}

}  // namespace
}  // namespace quorvex::testing
