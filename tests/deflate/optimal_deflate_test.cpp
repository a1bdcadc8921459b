// The near-optimal deflate (OptimalDeflate): its streams inflate with zlib to the input, a stream
// that continues ends byte-aligned after an empty stored block with no final block, it reaches
// the whole window and no further, and it is smaller than zlib's best.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "deflate/optimal_deflate.h"
#include "tests/deflate/deflate_test_support.h"

namespace quorvex::testing {
namespace {

Bytes Deflate(const Bytes& input, bool last) {
  Bytes output;
  OptimalDeflate(input, last, OptimalDeflateSettings{}, output);
  return output;
}

Bytes Repeated(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i)
    out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

struct InputCase {
  const char* name;
  Bytes input;
};

std::vector<InputCase> Inputs() {
  return {
      {"Empty", {}},
      {"OneByte", {0x41}},
      {"SmallText", SampleText(3000, 1)},  // small enough for the fixed codes to be tried
      {"Text", SampleText(300000, 2)},
      {"Binary", SampleBinary(200000, 3)},
      {"Random", RandomBytes(100000, 4)},  // stored blocks, split at 65,535 bytes
      {"ZeroRun", Bytes(200000, 0)},       // matches of the nice length, positions skipped
      {"ManyMatches", ChunkedInput(40, 700, 400, 5)},
      // Longer than a segment, so paths and blocks meet at a segment's end.
      {"TextAcrossSegments", SampleText(1200000, 6)},
  };
}

class OptimalDeflateStreams : public ::testing::TestWithParam<InputCase> {};

TEST_P(OptimalDeflateStreams, InflateToTheInputAndContinueAfterAnEmptyStoredBlock) {
  const Bytes& input = GetParam().input;
  Bytes inflated;
  ASSERT_TRUE(InflateRaw(Deflate(input, true), inflated));
  EXPECT_EQ(inflated, input);

  const Bytes head = Deflate(input, false);
  const DecodedStream decoded = DecodeStream(head);
  ASSERT_FALSE(decoded.ok);  // no final block: the stream goes on
  ASSERT_FALSE(decoded.blocks.empty());
  EXPECT_TRUE(std::none_of(decoded.blocks.begin(), decoded.blocks.end(),
                           [](const DecodedBlock& b) { return b.final; }));
  EXPECT_EQ(decoded.blocks.back().type, 0);
  EXPECT_TRUE(decoded.blocks.back().stored.empty());
  EXPECT_EQ(decoded.output, input);
  ASSERT_GE(head.size(), 4u);
  EXPECT_EQ(Bytes(head.end() - 4, head.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));

  // A second part, which refers to nothing in the first, joins it into one stream.
  const Bytes tail = SampleText(5000, 9);
  Bytes joined = head;
  const Bytes tailStream = Deflate(tail, true);
  joined.insert(joined.end(), tailStream.begin(), tailStream.end());
  ASSERT_TRUE(InflateRaw(joined, inflated));
  Bytes expected = input;
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(inflated, expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OptimalDeflateStreams, ::testing::ValuesIn(Inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// A block of random bytes repeated at the window's distance is matched at 32,768; one byte
// further apart it cannot be, and the repeat costs about as much as the block.
TEST(OptimalDeflate, ReachesTheWholeWindowAndNoFurther) {
  const Bytes block = RandomBytesWithoutRepeats(32768, 11);
  const Bytes atWindow = Repeated(block, 3);
  const DecodedStream decoded = DecodeStream(Deflate(atWindow, true));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.output, atWindow);
  uint32_t farthest = 0;
  for (const DecodedBlock& b : decoded.blocks)
    for (const Symbol& s : b.symbols)
      farthest = std::max<uint32_t>(farthest, s.distance);
  EXPECT_EQ(farthest, 32768u);
  EXPECT_LT(Deflate(atWindow, true).size(), block.size() + block.size() / 8);

  Bytes beyond = block;
  beyond.push_back(0x5A);
  beyond.insert(beyond.end(), block.begin(), block.end());
  Bytes inflated;
  const Bytes stream = Deflate(beyond, true);
  ASSERT_TRUE(InflateRaw(stream, inflated));
  EXPECT_EQ(inflated, beyond);
  EXPECT_GT(stream.size(), 2 * block.size());
}

// The parse and the block split earn their time: smaller than zlib's level 9 by a margin (6% on
// this text, 2% on these records) that a lazy parse or codes built from wrong counts lose.
TEST(OptimalDeflate, SmallerThanZlibsBest) {
  for (const Bytes& input : {SampleText(400000, 21), SampleBinary(400000, 22)}) {
    uLongf zlibSize = compressBound(static_cast<uLong>(input.size()));
    Bytes zlibStream(zlibSize);
    ASSERT_EQ(
        compress2(zlibStream.data(), &zlibSize, input.data(), static_cast<uLong>(input.size()), 9),
        Z_OK);
    const size_t ours = Deflate(input, true).size();
    // zlib's stream has 6 bytes of header and checksum that ours has not.
    EXPECT_LT(static_cast<double>(ours), 0.985 * static_cast<double>(zlibSize - 6)) << zlibSize;
  }
}

}  // namespace
}  // namespace quorvex::testing
