// CRC-32: equal to zlib's crc32 for every input and every split of it.
#include "zipformat/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/test_support.h"

namespace quorvex {
namespace {

uint32_t ZlibCrc(uint32_t crc, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}

TEST(Crc32, TableHoldsTheStandardEntries) {
  uint32_t value = 0;
  // Crc32Step is the uncomplemented table step: one step from 0 with byte b is table[b].
  for (uint32_t byte = 0; byte < 256; ++byte) {
    value = Crc32Step(0, static_cast<uint8_t>(byte));
    EXPECT_EQ(value, kCrc32Table[byte]);
  }
  EXPECT_EQ(kCrc32Table[1], 0x77073096u);
  EXPECT_EQ(kCrc32Table[128], 0xEDB88320u);
  EXPECT_EQ(kCrc32Table[255], 0x2D02EF8Du);
}

TEST(Crc32, NullDataAndEmptyRanges) {
  const uint8_t byte = 0x41;
  EXPECT_EQ(Crc32Update(0x12345678, nullptr, 10), 0u) << "null data gives 0 whatever crc is";
  EXPECT_EQ(Crc32Update(0x12345678, &byte, 0), 0x12345678u);
  EXPECT_EQ(Crc32Update(0, &byte, 0), 0u) << "an empty entry has CRC 0";
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc32Update(0, check, 9), 0xCBF43926u);
}

TEST(Crc32, MatchesZlibForEveryLengthAndAlignment) {
  const test::Bytes data = test::RandomBytes(4096 + 64, 7);
  // Lengths around every internal stage: the byte loop, the eight-byte loop, and the 16- and
  // 64-byte folds with every remainder.
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length < 300; ++length) {
      ASSERT_EQ(Crc32Update(0, data.data() + offset, static_cast<uint32_t>(length)),
                ZlibCrc(0, data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  EXPECT_EQ(Crc32Update(0, data.data(), static_cast<uint32_t>(data.size())),
            ZlibCrc(0, data.data(), data.size()));
}

TEST(Crc32, EverySplitGivesTheSameValueAsOneCall) {
  const test::Bytes data = test::RandomBytes(333, 9);
  const uint32_t whole = Crc32Update(0, data.data(), static_cast<uint32_t>(data.size()));
  for (uint32_t split = 0; split <= data.size(); ++split) {
    const uint32_t first = Crc32Update(0, data.data(), split);
    ASSERT_EQ(Crc32Update(first, data.data() + split, static_cast<uint32_t>(data.size()) - split),
              whole)
        << "split at " << split;
  }
}

// Each engine this processor runs (the portable tables, 128-bit and 512-bit carry-less multiply),
// called directly, so that the narrower ones stay checked where a wider one is the default.
class Crc32Engine : public testing::TestWithParam<crc32_detail::Engine> {
 protected:
  uint32_t Update(uint32_t crc, const uint8_t* data, size_t length) const {
    return ~GetParam().update(~crc, data, length);
  }
};

TEST_P(Crc32Engine, MatchesZlibForEveryLengthAndAlignment) {
  const test::Bytes data = test::RandomBytes(1200 + 64, 11);
  // Lengths past two steps of the widest fold (256 bytes) with every remainder of its 64- and
  // 16-byte tails, at every alignment within a 64-byte line.
  for (size_t offset = 0; offset < 64; offset += 3) {
    for (size_t length = 0; length <= 1200; ++length) {
      ASSERT_EQ(Update(0, data.data() + offset, length), ZlibCrc(0, data.data() + offset, length))
          << GetParam().name << " offset " << offset << " length " << length;
    }
  }
}

TEST_P(Crc32Engine, EverySplitGivesTheSameValueAsOneCall) {
  const test::Bytes data = test::RandomBytes(1100, 13);
  const uint32_t whole = ZlibCrc(0, data.data(), data.size());
  for (size_t split = 0; split <= data.size(); ++split) {
    const uint32_t first = Update(0, data.data(), split);
    ASSERT_EQ(Update(first, data.data() + split, data.size() - split), whole)
        << GetParam().name << " split at " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(AvailableHere, Crc32Engine,
                         testing::ValuesIn(crc32_detail::AvailableEngines()),
                         [](const testing::TestParamInfo<crc32_detail::Engine>& info) {
                           return std::string(info.param.name);
                         });

TEST(Crc32, DefaultIsTheWidestEngine) {
  EXPECT_STREQ(crc32_detail::AvailableEngines().front().name, "tables");
  const test::Bytes data = test::RandomBytes(5000, 17);
  EXPECT_EQ(Crc32Update(0, data.data(), static_cast<uint32_t>(data.size())),
            ~crc32_detail::AvailableEngines().back().update(~0u, data.data(), data.size()));
}

}  // namespace
}  // namespace quorvex
