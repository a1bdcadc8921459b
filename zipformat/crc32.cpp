#include "zipformat/crc32.h"

#include <bit>
#include <cstring>
#include <vector>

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
// Carry-less multiplication folding, for processors that have it. The message is folded into
// 128-bit lanes: a lane moved forward by D bits is its low half times x^(D+32) plus its high half
// times x^(D-32), both modulo the polynomial (bit-reflected, each shifted left by one), and the
// product is added to the data D bits further on. What is left at the end, a 16-byte remainder
// congruent to everything folded so far, is finished with the table, as if it were the data.
constexpr size_t kFoldMinimum = 64;
constexpr size_t kWideFoldMinimum = 256;
using crc32_detail::kPrefetchDistance;

#define QUORVEX_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))
#define QUORVEX_WIDE_FOLDING_TARGET \
  __attribute__((target("pclmul,sse4.1,avx2,avx512f,avx512vl,vpclmulqdq")))

// The pairs {x^(D+32), x^(D-32)} for the fold distances D used below.
constexpr uint64_t kBy128Low = 0x1751997D0, kBy128High = 0x0CCAA009E;
constexpr uint64_t kBy256Low = 0x0F1DA05AA, kBy256High = 0x15A546366;
constexpr uint64_t kBy384Low = 0x03DB1ECDC, kBy384High = 0x174359406;
constexpr uint64_t kBy512Low = 0x154442BD4, kBy512High = 0x1C6E41596;
constexpr uint64_t kBy2048Low = 0x11542778A, kBy2048High = 0x1322D1430;

QUORVEX_FOLDING_TARGET inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// value * x^D, reduced to 128 bits, plus the next block.
QUORVEX_FOLDING_TARGET inline __m128i Fold(__m128i value, __m128i constants, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                                     _mm_clmulepi64_si128(value, constants, 0x11)),
                       next);
}

// Folds the remaining whole 16-byte blocks into `folded`, then finishes with the table.
QUORVEX_FOLDING_TARGET uint32_t FinishFolding(__m128i folded, const uint8_t* data, size_t length) {
  const __m128i by128 = _mm_set_epi64x(kBy128High, kBy128Low);
  while (length >= 16) {
    folded = Fold(folded, by128, Load(data));
    data += 16;
    length -= 16;
  }
  alignas(16) uint8_t remainder[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder), folded);
  return UpdateWithTables(UpdateWithTables(0, remainder, sizeof remainder), data, length);
}

// Four 128-bit lanes, 64 bytes per step. Precondition: length >= kFoldMinimum.
QUORVEX_FOLDING_TARGET uint32_t UpdateWithFolding(uint32_t crc, const uint8_t* data,
                                                  size_t length) {
  __m128i lane0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i lane1 = Load(data + 16);
  __m128i lane2 = Load(data + 32);
  __m128i lane3 = Load(data + 48);
  data += 64;
  length -= 64;
  const __m128i by512 = _mm_set_epi64x(kBy512High, kBy512Low);
  while (length >= 64) {
    lane0 = Fold(lane0, by512, Load(data));
    lane1 = Fold(lane1, by512, Load(data + 16));
    lane2 = Fold(lane2, by512, Load(data + 32));
    lane3 = Fold(lane3, by512, Load(data + 48));
    data += 64;
    length -= 64;
  }
  const __m128i by128 = _mm_set_epi64x(kBy128High, kBy128Low);
  __m128i folded = Fold(lane0, by128, lane1);
  folded = Fold(folded, by128, lane2);
  folded = Fold(folded, by128, lane3);
  return FinishFolding(folded, data, length);
}

QUORVEX_WIDE_FOLDING_TARGET inline __m512i LoadWide(const uint8_t* at) {
  return _mm512_loadu_si512(at);
}

// A pair of fold constants in each of the four 128-bit lanes.
QUORVEX_WIDE_FOLDING_TARGET inline __m512i EveryLane(uint64_t low, uint64_t high) {
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Four 128-bit lanes at once: value * x^D lane by lane, plus the next 64 bytes (one
// three-way exclusive or).
QUORVEX_WIDE_FOLDING_TARGET inline __m512i FoldWide(__m512i value, __m512i constants,
                                                    __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(value, constants, 0x00),
                                   _mm512_clmulepi64_epi128(value, constants, 0x11), next, 0x96);
}

// Sixteen 128-bit lanes in four 512-bit registers, 256 bytes per step, for processors with the
// 512-bit carry-less multiply. Precondition: length >= kWideFoldMinimum.
QUORVEX_WIDE_FOLDING_TARGET uint32_t UpdateWithWideFolding(uint32_t crc, const uint8_t* data,
                                                           size_t length) {
  const __m512i crcLane =
      _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(static_cast<int>(crc)), 0);
  __m512i lanes0 = _mm512_xor_si512(LoadWide(data), crcLane);
  __m512i lanes1 = LoadWide(data + 64);
  __m512i lanes2 = LoadWide(data + 128);
  __m512i lanes3 = LoadWide(data + 192);
  data += 256;
  length -= 256;
  const __m512i by2048 = EveryLane(kBy2048Low, kBy2048High);
  while (length >= 256) {
    for (size_t line = 0; line < 256; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(data + kPrefetchDistance + line), _MM_HINT_T0);
    lanes0 = FoldWide(lanes0, by2048, LoadWide(data));
    lanes1 = FoldWide(lanes1, by2048, LoadWide(data + 64));
    lanes2 = FoldWide(lanes2, by2048, LoadWide(data + 128));
    lanes3 = FoldWide(lanes3, by2048, LoadWide(data + 192));
    data += 256;
    length -= 256;
  }
  const __m512i by512 = EveryLane(kBy512Low, kBy512High);
  __m512i lanes = FoldWide(lanes0, by512, lanes1);
  lanes = FoldWide(lanes, by512, lanes2);
  lanes = FoldWide(lanes, by512, lanes3);
  while (length >= 64) {
    lanes = FoldWide(lanes, by512, LoadWide(data));
    data += 64;
    length -= 64;
  }
  // The four lanes into one: the first three move forward by 384, 256 and 128 bits onto the last.
  const __m512i toLast =
      _mm512_set_epi64(0, 0, kBy128High, kBy128Low, kBy256High, kBy256Low, kBy384High, kBy384Low);
  const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(lanes, toLast, 0x00),
                                         _mm512_clmulepi64_epi128(lanes, toLast, 0x11));
  alignas(64) __m128i movedParts[4];
  alignas(64) __m128i parts[4];
  _mm512_store_si512(movedParts, moved);
  _mm512_store_si512(parts, lanes);
  const __m128i folded = _mm_ternarylogic_epi64(movedParts[0], movedParts[1],
                                                _mm_xor_si128(movedParts[2], parts[3]), 0x96);
  return FinishFolding(folded, data, length);
}

QUORVEX_FOLDING_TARGET uint32_t UpdateFolding(uint32_t crc, const uint8_t* data, size_t length) {
  return length >= kFoldMinimum ? UpdateWithFolding(crc, data, length)
                                : UpdateWithTables(crc, data, length);
}

QUORVEX_WIDE_FOLDING_TARGET uint32_t UpdateWideFolding(uint32_t crc, const uint8_t* data,
                                                       size_t length) {
  if (length >= kWideFoldMinimum) return UpdateWithWideFolding(crc, data, length);
  return UpdateFolding(crc, data, length);
}

bool HaveFolding() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool HaveWideFolding() {
  return HaveFolding() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
}
#endif

std::vector<crc32_detail::Engine> FindEngines() {
  std::vector<crc32_detail::Engine> engines = {{"tables", UpdateWithTables}};
#if defined(__x86_64__)
  if (HaveFolding()) engines.push_back({"pclmul", UpdateFolding});
  if (HaveWideFolding()) engines.push_back({"vpclmul512", UpdateWideFolding});
#endif
  return engines;
}

}  // namespace

namespace crc32_detail {

const std::vector<Engine>& AvailableEngines() {
  static const std::vector<Engine> engines = FindEngines();
  return engines;
}

}  // namespace crc32_detail

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (data == nullptr) return 0;
  // Chosen once: the widest engine this processor runs.
  static const crc32_detail::UpdateFn update = crc32_detail::AvailableEngines().back().update;
  return ~update(~crc, data, length);
}

}  // namespace quorvex
