// Chunks of one stream (CompressChunk): each chunk alone is the entry's own stream up to its
// end, every chunk but the last ends with an empty stored block at a byte boundary, and the chunks
// joined in order inflate to the whole input.
#include <gtest/gtest.h>

#include <algorithm>

#include "deflate/deflate_compressor.h"
#include "tests/deflate/deflate_test_support.h"

namespace quorvex::testing {
namespace {

struct ChunkCase {
  const char* name;
  Bytes input;
  size_t chunkLength;
};

class ChunksOfOneStream : public ::testing::TestWithParam<std::tuple<ChunkCase, int32_t>> {};

TEST_P(ChunksOfOneStream, JoinIntoOneStreamAndEachEndsAtAByteBoundary) {
  const auto& [c, level] = GetParam();
  auto compressor = CreateCompressor();
  Bytes joined;
  size_t chunks = 0;
  for (size_t at = 0; at < c.input.size(); at += c.chunkLength, ++chunks) {
    const Bytes piece(c.input.begin() + at,
                      c.input.begin() + std::min(c.input.size(), at + c.chunkLength));
    const bool last = at + c.chunkLength >= c.input.size();
    const CompressResult chunk = CompressAsChunk(*compressor, piece, level, last);
    ASSERT_EQ(chunk.failureText, nullptr);
    ASSERT_EQ(chunk.returnedSize, chunk.stream.size());
    // Alone, a chunk decodes to its own bytes; all but the last stop at an empty stored block,
    // with no block marked final.
    const DecodedStream decoded = DecodeStream(chunk.stream);
    if (last) {
      ASSERT_TRUE(decoded.ok) << decoded.error;
      EXPECT_EQ(decoded.output, piece);
      EXPECT_EQ(decoded.bytesUsed, chunk.stream.size());
    } else {
      ASSERT_FALSE(decoded.ok);  // the stream goes on: no final block
      ASSERT_FALSE(decoded.blocks.empty());
      const DecodedBlock& end = decoded.blocks.back();
      EXPECT_EQ(end.type, 0);
      EXPECT_TRUE(end.stored.empty());
      EXPECT_TRUE(std::none_of(decoded.blocks.begin(), decoded.blocks.end(),
                               [](const DecodedBlock& b) { return b.final; }));
      EXPECT_EQ(decoded.output, piece);
      // The empty stored block's LEN and NLEN are the chunk's last four bytes.
      ASSERT_GE(chunk.stream.size(), 4u);
      EXPECT_EQ(Bytes(chunk.stream.end() - 4, chunk.stream.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    }
    joined.insert(joined.end(), chunk.stream.begin(), chunk.stream.end());
  }
  EXPECT_GE(chunks, 2u);
  Bytes inflated;
  ASSERT_TRUE(InflateRaw(joined, inflated));
  EXPECT_EQ(inflated, c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Deflate, ChunksOfOneStream,
    ::testing::Combine(
        ::testing::Values(ChunkCase{"Text", SampleText(300000, 1), 100000},
                          ChunkCase{"BinaryAcrossTheWindow", SampleBinary(200000, 2), 65536},
                          ChunkCase{"RandomStoredBlocks", RandomBytes(150000, 3), 70000},
                          ChunkCase{"OneByteLastChunk", SampleText(65537, 4), 65536},
                          ChunkCase{"SmallChunks", SampleText(5000, 5), 1000}),
        ::testing::Values(1, 6, 8)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "Level" +
             std::to_string(std::get<1>(info.param));
    });

// The last chunk is an ordinary stream: the same bytes as the whole entry compressed alone.
TEST(ChunksOfOneStream, TheLastChunkIsTheEntryStream) {
  const Bytes input = SampleText(80000, 6);
  auto compressor = CreateCompressor();
  const CompressResult chunk = CompressAsChunk(*compressor, input, 8, true);
  const CompressResult entry = Compress(*compressor, input, 8);
  EXPECT_EQ(chunk.stream, entry.stream);
}

}  // namespace
}  // namespace quorvex::testing
