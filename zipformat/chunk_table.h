// The chunk table: an extra block of our own (tag kTag) in the central header of a deflated entry
// whose stream is a run of independent chunks. Each chunk but the last holds exactly 2^shift bytes
// of content, begins at a byte boundary in the compressed data and refers to nothing before it,
// so the chunks can be inflated apart from each other and their content placed at known offsets.
// Other readers skip the block and read the one ordinary stream.
//
// Layout of the block's data (little-endian):
//   version (1 byte, kVersion), shift (1 byte), count (4 bytes),
//   then `count` compressed chunk sizes (4 bytes each), in stream order.
// Content offsets follow from the shift (chunk i begins at i << shift), compressed offsets from
// the running sum of the sizes.
//
// A table is used only when it agrees with its entry: a known version, a shift within
// [kSmallestShift, kLargestShift], the count that the entry's size gives for that shift (two or
// more), no chunk empty or larger than its content stored (MostCompressed), and sizes that add up
// to the entry's compressed size. Anything else is no table at all: the entry is read as one
// stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvex::zip::chunk_table {

inline constexpr uint16_t kTag = 0x4B43;  // "CK"
inline constexpr uint8_t kVersion = 1;
inline constexpr uint32_t kFixedDataSize = 6;
inline constexpr uint32_t kSizeWidth = 4;
inline constexpr uint32_t kSmallestShift = 16;  // 64 KiB
inline constexpr uint32_t kLargestShift = 24;   // 16 MiB: what one inflating job holds at once
// The most chunks a table lists: its block stays well inside the 65,535 bytes of an extra field
// beside the other blocks of a central header.
inline constexpr uint32_t kMostChunks = 16000;

// Where the chunks of an entry lie.
struct Layout {
  uint32_t shift = 0;
  std::vector<uint32_t> compressedSizes;  // one per chunk, in stream order
};

// The number of chunks of 2^shift bytes that hold `size` bytes (the last one may be shorter).
constexpr uint64_t ChunkCount(uint64_t size, uint32_t shift) {
  return (size + (uint64_t{1} << shift) - 1) >> shift;
}

// The most compressed bytes a chunk of 2^shift bytes of content takes: its content in stored
// blocks (5 bytes of framing per 65,535 bytes), with room to spare.
constexpr uint64_t MostCompressed(uint32_t shift) {
  return (uint64_t{1} << shift) + (uint64_t{1} << shift) / 4096 + 64;
}

// The whole block (tag, data size and data) for `layout`. Empty when it lists more than
// kMostChunks chunks.
std::vector<uint8_t> Encode(const Layout& layout);

// The table in `extra` (a central extra field) that agrees with an entry of `compressedSize` and
// `uncompressedSize` bytes, as described above; none when there is no such block or it disagrees.
std::optional<Layout> Find(std::span<const uint8_t> extra, uint64_t compressedSize,
                           uint64_t uncompressedSize);

}  // namespace quorvex::zip::chunk_table
