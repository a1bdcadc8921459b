/*
 * XORs each byte with one drawn from key 2, then mixes the plain byte into the keys, so both
 * directions must start from equal keys and run in order.
 */
#include "zipformat/traditional_cipher.h"

#include "zipformat/crc32.h"

namespace quorvex {
namespace {

// For the empty password's key 2, 0x34567890, t is 0x7892 and the result 0xAB.
uint8_t KeyStreamByte(const CipherKeys& keys) {
  const uint32_t t = (keys.key2 & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

}  // namespace

void UpdateKeys(CipherKeys& keys, uint8_t plain) {
  // Each key takes in the one just updated, so the order is fixed.
  keys.key0 = Crc32Step(keys.key0, plain);
  keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
  keys.key2 = Crc32Step(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

CipherKeys KeysForPassword(std::span<const uint8_t> password) {
  CipherKeys keys = kInitialCipherKeys;
  for (const uint8_t byte : password)
    UpdateKeys(keys, byte);
  return keys;
}

uint8_t DecryptByte(CipherKeys& keys, uint8_t cipher) {
  const auto plain = static_cast<uint8_t>(cipher ^ KeyStreamByte(keys));
  UpdateKeys(keys, plain);
  return plain;
}

// Beside DecryptByte so that the loop has it inlined: a chunk costs one call, not one per byte.
void DecryptInPlace(CipherKeys& keys, uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    data[i] = DecryptByte(keys, data[i]);
}

void EncryptInPlace(CipherKeys& keys, uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    // Kept because the keys need the plain byte after data[i] is overwritten.
    const uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ KeyStreamByte(keys));
    UpdateKeys(keys, plain);
  }
}

}  // namespace quorvex
