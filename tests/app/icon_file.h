// The directory of an icon file (.ico): which images it holds and where their bytes are.
//
// Layout (little-endian): a 6-byte header {reserved 0, type 1, count}, then count 16-byte entries
// {width, height, colour count, reserved, planes, bit count, byte size, offset}, where a width or
// height byte of 0 means 256. Each image is either a bitmap (a 40-byte info header, a palette for
// 8 bits per pixel and fewer, the colour rows and a 1-bit mask, rows bottom-up and padded to
// 4 bytes) or a PNG stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvex::test {

struct IconImageEntry {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  uint32_t byteSize = 0;
  uint32_t offset = 0;
};

// The entries of an icon file, or nothing when the header is not an icon's or an entry's bytes
// lie outside the file.
std::optional<std::vector<IconImageEntry>> ReadIconDirectory(std::span<const std::byte> file);

}  // namespace quorvex::test
