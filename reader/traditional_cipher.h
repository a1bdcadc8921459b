// The traditional ZIP cipher: three 32-bit keys that every plain byte updates, and a key stream
// byte taken from the third. The reader is never given a password, so every entry starts from
// the keys of an empty one.
#pragma once

#include <cstdint>

namespace quorvex {

// An encrypted entry's data starts with this many header bytes, the last of which checks the
// keys.
inline constexpr uint32_t kEncryptionHeaderSize = 12;

// The three keys of the traditional cipher, in the order key 0, key 1, key 2.
struct CipherKeys {
  uint32_t key0 = 0;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
};

// The keys every entry starts from: the reader is never given a password, so an entry decrypts as
// if its password were empty.
inline constexpr CipherKeys kInitialCipherKeys{0x12345678, 0x23456789, 0x34567890};

// Mixes one plain byte into the keys.
void UpdateKeys(CipherKeys& keys, uint8_t plain);

// Decrypts one byte and mixes the plain byte into the keys; returns the plain byte.
uint8_t DecryptByte(CipherKeys& keys, uint8_t cipher);

// Decrypts `size` bytes at `data` in place, in order, as DecryptByte would one by one.
void DecryptInPlace(CipherKeys& keys, uint8_t* data, uint32_t size);

}  // namespace quorvex
