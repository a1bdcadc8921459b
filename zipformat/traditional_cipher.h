// The traditional ZIP cipher: three 32-bit keys that every plain byte updates, and a key stream
// byte taken from the third. The keys start from three fixed values with the password's bytes
// mixed in; the described reader is never given a password, so its entries start from the keys
// of an empty one. Both the reader (decryption) and the writer (encryption) use it.
#pragma once

#include <cstdint>
#include <span>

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

// The keys of the empty password, which every password's keys start from.
inline constexpr CipherKeys kInitialCipherKeys{0x12345678, 0x23456789, 0x34567890};

// Mixes one plain byte into the keys.
void UpdateKeys(CipherKeys& keys, uint8_t plain);

// The keys of `password`: the initial keys with each of its bytes mixed in.
CipherKeys KeysForPassword(std::span<const uint8_t> password);

// Decrypts one byte and mixes the plain byte into the keys; returns the plain byte.
uint8_t DecryptByte(CipherKeys& keys, uint8_t cipher);

// Decrypts `size` bytes at `data` in place, in order, as DecryptByte would one by one.
void DecryptInPlace(CipherKeys& keys, uint8_t* data, uint32_t size);

// Encrypts `size` bytes at `data` in place, mixing each plain byte into the keys.
void EncryptInPlace(CipherKeys& keys, uint8_t* data, uint32_t size);

}  // namespace quorvex
