#include "zipformat/crc32.h"

#include <bit>
#include <cstring>

namespace quorvex {

static_assert(std::endian::native == std::endian::little,
              "the eight-byte fold loads little-endian words");

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (data == nullptr) return 0;
  using crc32_detail::kTables;
  crc = ~crc;
  // Eight bytes per iteration: the first four are folded into the running value (little-endian
  // load), then every byte is looked up in the table that accounts for the bytes after it.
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
  return ~crc;
}

}  // namespace quorvex
