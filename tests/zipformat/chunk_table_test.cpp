// The chunk table block: what Encode writes, Find reads back; a table that disagrees with its
// entry in any way is no table.
#include "zipformat/chunk_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "zipformat/records.h"

namespace quorvex::zip::chunk_table {
namespace {

using Bytes = std::vector<uint8_t>;

// Three chunks of 64 KiB content (the last one 1000 bytes) and their compressed sizes.
constexpr uint32_t kShift = 16;
// 132072 bytes at 65536 a chunk round up to three chunks, which is why kSizes lists three;
// changing this value can break that match.
constexpr uint64_t kContent = 2 * 65536 + 1000;
const std::vector<uint32_t> kSizes = {30000, 20000, 700};
// Has to stay the sum of kSizes, 50700, or the round trip fails and the cases below no longer
// isolate one disagreement.
constexpr uint64_t kCompressed = 30000 + 20000 + 700;

// Another block in front, as the writer places the table after its other blocks.
Bytes ExtraWithTable(const Bytes& table) {
  // The size field says 5 data bytes, which with the four-byte header makes the 9 here, so
  // stepping over this block lands exactly on the table.
  constexpr std::array<uint8_t, 9> kTimestamp = {0x55, 0x54, 0x05, 0x00, 0x01, 1, 2, 3, 4};
  Bytes extra(kTimestamp.size() + table.size());
  std::copy(kTimestamp.begin(), kTimestamp.end(), extra.begin());
  std::copy(table.begin(), table.end(), extra.begin() + kTimestamp.size());
  return extra;
}

TEST(ChunkTable, RoundTripsBehindOtherBlocks) {
  const Bytes table = Encode({kShift, kSizes});
  ASSERT_EQ(table.size(), extra_block::kHeaderSize + kFixedDataSize + kSizeWidth * kSizes.size());
  const std::optional<Layout> found = Find(ExtraWithTable(table), kCompressed, kContent);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->shift, kShift);
  EXPECT_EQ(found->compressedSizes, kSizes);
}

TEST(ChunkTable, TooManyChunksAreNotEncoded) {
  // Each size is a plausible 1, so the count, one past the limit, is what gets refused; an empty
  // result is how Encode reports it.
  EXPECT_TRUE(Encode({kShift, std::vector<uint32_t>(kMostChunks + 1, 1)}).empty());
}

struct Disagreement {
  const char* name;
  // All three are passed by reference, so a case can break one property and adjust the others to
  // keep them consistent.
  std::function<void(Bytes& table, uint64_t& compressed, uint64_t& content)> change;
};

class ChunkTableDisagreeing : public ::testing::TestWithParam<Disagreement> {};

TEST_P(ChunkTableDisagreeing, IsNoTable) {
  Bytes table = Encode({kShift, kSizes});
  uint64_t compressed = kCompressed;
  uint64_t content = kContent;
  // Runs before the timestamp block is put in front, so the cases can index from the table's own
  // first byte.
  GetParam().change(table, compressed, content);
  EXPECT_FALSE(Find(ExtraWithTable(table), compressed, content));
}

// Offsets in the block: tag 0, size 2, version 4, shift 5, count 6, sizes from 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkTableDisagreeing,
    ::testing::Values(
        Disagreement{"UnknownVersion", [](Bytes& t, uint64_t&, uint64_t&) { t[4] = 2; }},
        Disagreement{"ShiftTooSmall", [](Bytes& t, uint64_t&, uint64_t&) { t[5] = 15; }},
        Disagreement{"ShiftTooLarge", [](Bytes& t, uint64_t&, uint64_t&) { t[5] = 25; }},
        Disagreement{"CountOtherThanTheSizeGives",
                     [](Bytes& t, uint64_t&, uint64_t& content) {
                       // 132072 + 65536 = 197608 bytes, which round up to four chunks.
                       content += 65536;  // four chunks' worth, three listed
                       (void)t;
                     }},
        Disagreement{"CountOtherThanTheSizesListed",
                     [](Bytes& t, uint64_t&, uint64_t&) { t[6] = 2; }},
        Disagreement{"OneChunk",
                     [](Bytes& t, uint64_t& compressed, uint64_t& content) {
                       // Both totals are set to fit the single chunk, so nothing but the count of
                       // one is left to reject.
                       t = Encode({kShift, {700}});
                       compressed = 700;
                       content = 1000;
                     }},
        Disagreement{"SizesPastTheEntry",
                     [](Bytes&, uint64_t& compressed, uint64_t&) { compressed -= 1; }},
        Disagreement{"AnEmptyChunk",
                     [](Bytes& t, uint64_t& compressed, uint64_t&) {
                       // The sizes still add up to 50700 and still number three, leaving the zero
                       // as the only fault.
                       t = Encode({kShift, {50000, 0, 700}});
                       compressed = 50700;
                     }},
        Disagreement{"AChunkLargerThanStored",
                     [](Bytes& t, uint64_t& compressed, uint64_t&) {
                       // 200000 is far above the 65536 bytes a chunk holds; the compressed total
                       // follows the new sum, so the sum check cannot be what rejects it.
                       t = Encode({kShift, {200000, 10, 700}});
                       compressed = 200710;
                     }},
        Disagreement{"BlockCutShort",
                     [](Bytes& t, uint64_t&, uint64_t&) {
                       t.pop_back();
                       // The block's size field is lowered to match, so the block itself is well
                       // formed and only its list, one byte short of three sizes, is wrong.
                       StoreLittleEndian(&t[2], 2, t.size() - extra_block::kHeaderSize);
                     }},
        Disagreement{"BlockLongerThanTheField",
                     [](Bytes& t, uint64_t&, uint64_t&) { StoreLittleEndian(&t[2], 2, 4000); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::zip::chunk_table
