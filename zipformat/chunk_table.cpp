/*
 * Writes and reads back the block that lists an entry's compressed chunk sizes. Encode checks
 * nothing but the number of chunks, while Find walks the extra field to the block and has Decode
 * test it against the entry's two sizes. A layout of a single chunk can therefore be encoded but
 * is not accepted on reading.
 */
#include "zipformat/chunk_table.h"

#include "zipformat/records.h"

namespace quorvex::zip::chunk_table {

std::vector<uint8_t> Encode(const Layout& layout) {
  const size_t count = layout.compressedSizes.size();
  if (count > kMostChunks) return {};
  // At the limit of 16,000 chunks this is 6 + 64,000 = 64,006 bytes, which still fits the 2-byte
  // size field.
  const size_t dataSize = kFixedDataSize + kSizeWidth * count;
  std::vector<uint8_t> block(extra_block::kHeaderSize + dataSize);
  uint8_t* at = block.data();
  const auto put = [&at](uint64_t value, uint32_t width) {
    StoreLittleEndian(at, width, value);
    at += width;
  };
  put(kTag, 2);
  put(dataSize, 2);
  put(kVersion, 1);
  put(layout.shift, 1);
  put(count, 4);
  for (const uint32_t size : layout.compressedSizes)
    put(size, kSizeWidth);
  return block;
}

namespace {

// A table's data that agrees with its entry, decoded.
std::optional<Layout> Decode(std::span<const uint8_t> data, uint64_t compressedSize,
                             uint64_t uncompressedSize) {
  if (data.size() < kFixedDataSize || data[0] != kVersion) return std::nullopt;
  Layout layout;
  layout.shift = data[1];
  if (layout.shift < kSmallestShift || layout.shift > kLargestShift) return std::nullopt;
  const uint64_t count = LoadLittleEndian(data.data() + 2, 4);
  // With shift 16, an entry of 100,000 bytes must list 2 chunks. These tests come before the
  // reserve and the loop, so a damaged count neither sizes the allocation nor leads reads past the
  // data.
  if (count < 2 || count > kMostChunks || count != ChunkCount(uncompressedSize, layout.shift) ||
      data.size() != kFixedDataSize + kSizeWidth * count) {
    return std::nullopt;
  }
  layout.compressedSizes.reserve(count);
  // 64 bits wide because thousands of chunks of up to about 16 MiB add up to more than 32 bits
  // hold.
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto size =
        static_cast<uint32_t>(LoadLittleEndian(data.data() + kFixedDataSize + kSizeWidth * i, 4));
    if (size == 0 || size > MostCompressed(layout.shift)) return std::nullopt;
    total += size;
    layout.compressedSizes.push_back(size);
  }
  if (total != compressedSize) return std::nullopt;
  return layout;
}

}  // namespace

std::optional<Layout> Find(std::span<const uint8_t> extra, uint64_t compressedSize,
                           uint64_t uncompressedSize) {
  constexpr size_t kHeader = extra_block::kHeaderSize;
  for (size_t pos = 0; pos + kHeader <= extra.size();) {
    const size_t length = LoadLittleEndian(extra.data() + pos + 2, 2);
    // A block that claims more bytes than are left ends the search, since no later block could be
    // located.
    if (pos + kHeader + length > extra.size()) return std::nullopt;
    if (LoadLittleEndian(extra.data() + pos, 2) == kTag) {
      // The first block with the tag decides; if it disagrees with the entry, no later one is
      // tried.
      return Decode(extra.subspan(pos + kHeader, length), compressedSize, uncompressedSize);
    }
    pos += kHeader + length;
  }
  return std::nullopt;
}

}  // namespace quorvex::zip::chunk_table
