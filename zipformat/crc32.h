// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, pre- and post-complemented).
//
// Start a checksum with 0 and pass each result back in with the next range: the value equals
// zlib's crc32 over the concatenation, whatever the split.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex {

namespace crc32_detail {

inline constexpr uint32_t kPolynomial = 0xEDB88320;

// kTables[0] is the standard byte table; kTables[k][b] is the CRC of byte b followed by k zero
// bytes, so eight bytes are folded with one lookup each per loop iteration. Computed by the
// compiler: constant data, nothing is built at run time.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t value = byte;
    for (int bit = 0; bit < 8; ++bit)
      value = (value >> 1) ^ ((value & 1) ? kPolynomial : 0);
    tables[0][byte] = value;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

inline constexpr auto kTables = MakeTables();

static_assert(kTables[0][1] == 0x77073096);
static_assert(kTables[0][128] == 0xEDB88320);
static_assert(kTables[0][255] == 0x2D02EF8D);

// How far ahead of the carry-less multiply folds the wide engine asks for memory: over a long
// buffer the fold outruns the hardware prefetcher, which stops at each 4 KiB page.
inline constexpr size_t kPrefetchDistance = 4096;

// One way of computing the running value. `crc` is the complemented running value, in and out.
using UpdateFn = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t length);

struct Engine {
  const char* name;
  UpdateFn update;
};

// The engines this processor can run: the portable table engine first, then each carry-less
// multiply engine it supports, widest last. Crc32Update uses the last; tests check them all.
const std::vector<Engine>& AvailableEngines();

}  // namespace crc32_detail

// The standard 256-entry table.
inline constexpr const std::array<uint32_t, 256>& kCrc32Table = crc32_detail::kTables[0];

// One table step, without complementing. Also the key update of the traditional cipher.
constexpr uint32_t Crc32Step(uint32_t value, uint8_t byte) {
  return kCrc32Table[(value ^ byte) & 0xFF] ^ (value >> 8);
}

// The running CRC-32. Null data gives 0 whatever `crc` is; a length of 0 returns `crc` unchanged.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length);

}  // namespace quorvex
