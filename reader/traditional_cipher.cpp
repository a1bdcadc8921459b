#include "reader/traditional_cipher.h"

#include "zipformat/crc32.h"

namespace quorvex {

void UpdateKeys(CipherKeys& keys, uint8_t plain) {
  keys.key0 = Crc32Step(keys.key0, plain);
  keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
  keys.key2 = Crc32Step(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

uint8_t DecryptByte(CipherKeys& keys, uint8_t cipher) {
  const uint32_t t = (keys.key2 & 0xFFFF) | 2;
  const auto plain = static_cast<uint8_t>(cipher ^ ((t * (t ^ 1)) >> 8));
  UpdateKeys(keys, plain);
  return plain;
}

// Beside DecryptByte so that the loop has it inlined: a chunk costs one call, not one per byte.
void DecryptInPlace(CipherKeys& keys, uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    data[i] = DecryptByte(keys, data[i]);
}

}  // namespace quorvex
