#include "zipformat/crc32.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvex {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the eight-byte fold loads little-endian words");

// Eight bytes per iteration: the first four are folded into the running value (little-endian
// load), then every byte is looked up in the table that accounts for the bytes after it.
// `crc` is the complemented running value.
uint32_t UpdateWithTables(uint32_t crc, const uint8_t* data, size_t length) {
  using crc32_detail::kTables;
  while (length >= 8) {
    uint32_t low = 0, high = 0;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + 4, 4);
    low ^= crc;
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
    data += 8;
    length -= 8;
  }
  while (length-- > 0)
    crc = Crc32Step(crc, *data++);
  return crc;
}

#if defined(__x86_64__)
// Carry-less multiplication folding, for processors that have it. The message is folded 64 bytes
// at a time into four 128-bit lanes, the lanes into one, and that 16-byte remainder — congruent
// to everything folded so far modulo the polynomial — is finished with the table, as if it were
// the data. The constants are x^(512+32), x^512, x^(128+32) and x^128 modulo the polynomial,
// bit-reflected, each shifted left by one.
constexpr size_t kFoldMinimum = 64;

#define QUORVEX_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

QUORVEX_FOLDING_TARGET inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// value * x^k, reduced to 128 bits, plus the next block.
QUORVEX_FOLDING_TARGET inline __m128i Fold(__m128i value, __m128i constants, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                                     _mm_clmulepi64_si128(value, constants, 0x11)),
                       next);
}

QUORVEX_FOLDING_TARGET uint32_t UpdateWithFolding(uint32_t crc, const uint8_t* data,
                                                  size_t length) {
  __m128i lane0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i lane1 = Load(data + 16);
  __m128i lane2 = Load(data + 32);
  __m128i lane3 = Load(data + 48);
  data += 64;
  length -= 64;
  const __m128i by4 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
  while (length >= 64) {
    lane0 = Fold(lane0, by4, Load(data));
    lane1 = Fold(lane1, by4, Load(data + 16));
    lane2 = Fold(lane2, by4, Load(data + 32));
    lane3 = Fold(lane3, by4, Load(data + 48));
    data += 64;
    length -= 64;
  }
  const __m128i by1 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
  __m128i folded = Fold(lane0, by1, lane1);
  folded = Fold(folded, by1, lane2);
  folded = Fold(folded, by1, lane3);
  while (length >= 16) {
    folded = Fold(folded, by1, Load(data));
    data += 16;
    length -= 16;
  }
  alignas(16) uint8_t remainder[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder), folded);
  return UpdateWithTables(UpdateWithTables(0, remainder, sizeof remainder), data, length);
}

bool HaveFolding() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (data == nullptr) return 0;
#if defined(__x86_64__)
  if (length >= kFoldMinimum && HaveFolding()) return ~UpdateWithFolding(~crc, data, length);
#endif
  return ~UpdateWithTables(~crc, data, length);
}

}  // namespace quorvex
