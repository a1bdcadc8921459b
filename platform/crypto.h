// Cryptographic primitives, taken from the operating system's libraries: libcrypto (OpenSSL 3,
// loaded on first use) on POSIX, CNG (bcrypt) on Windows, so that no primitive is written here. The
// archive code sees only this interface:
// - SecretBytes: bytes of a password or a key, wiped when released or replaced;
// - RandomBytes: bytes from the system's generator (salts, encryption headers);
// - DeriveKeyPbkdf2Sha1: PBKDF2 with HMAC-SHA1 (RFC 8018);
// - HmacSha1: an incremental HMAC-SHA1 (RFC 2104);
// - AesCounterStream: AES-128/192/256 in the counter mode of the AES entries of ZIP archives: a
//   128-bit little-endian counter that starts at 1, whose encrypted blocks are the key stream.
//   The same call encrypts and decrypts.
// Every failure of the library below is a value (false, or an empty object), never an exception.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace quorvex::platform {

// True when the system's crypto library cannot be used (on POSIX, libcrypto.so.3 is missing):
// every primitive below then fails, except wiping.
bool CryptoLibraryMissing();

// Overwrites `size` bytes at `data` with zeros in a way the compiler does not remove.
void WipeBytes(void* data, size_t size) noexcept;

// Bytes that must not outlive their use: a password, a derived key. Wiped when released,
// replaced or cleared; copies are deep (each copy is wiped on its own).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size);
  explicit SecretBytes(std::span<const uint8_t> bytes);
  explicit SecretBytes(std::string_view text);
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {bytes_.get(), size_}; }
  std::span<const uint8_t> span() const { return {bytes_.get(), size_}; }
  void Clear() noexcept;

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Fills `out` from the operating system's cryptographic generator. False when it cannot.
[[nodiscard]] bool RandomBytes(std::span<uint8_t> out);

// PBKDF2-HMAC-SHA1 of `password` and `salt` with `iterations` rounds, `out.size()` bytes long.
// False when the library refuses (no memory, or iterations 0).
[[nodiscard]] bool DeriveKeyPbkdf2Sha1(std::span<const uint8_t> password,
                                       std::span<const uint8_t> salt, uint32_t iterations,
                                       std::span<uint8_t> out);

inline constexpr size_t kSha1DigestSize = 20;

// HMAC-SHA1 over data given in pieces. Start, Update any number of times, Finish.
class HmacSha1 {
 public:
  HmacSha1();
  ~HmacSha1();
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;

  // Starts over with `key`. False when the library cannot set the key up.
  [[nodiscard]] bool Start(std::span<const uint8_t> key);
  // Precondition: Start succeeded.
  void Update(std::span<const uint8_t> bytes);
  // The code of everything given since Start. False when the library failed at any step.
  [[nodiscard]] bool Finish(std::array<uint8_t, kSha1DigestSize>& code);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Encrypts whole 16-byte blocks with AES in electronic codebook form: the primitive under the
// counter stream, exposed for its known-answer tests.
class AesBlocks {
 public:
  AesBlocks();
  ~AesBlocks();
  AesBlocks(const AesBlocks&) = delete;
  AesBlocks& operator=(const AesBlocks&) = delete;

  // A key of 16, 24 or 32 bytes (AES-128/192/256). False for another length or a library failure.
  [[nodiscard]] bool SetKey(std::span<const uint8_t> key);
  // Encrypts `blocks` in place. Precondition: SetKey succeeded; the size is a multiple of 16.
  [[nodiscard]] bool Encrypt(std::span<uint8_t> blocks);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

inline constexpr size_t kAesBlockSize = 16;

// The key stream of AES in the ZIP format's counter mode, XORed over data given in any pieces:
// block n (from 1) of the stream is AES(key, n as a 128-bit little-endian number).
class AesCounterStream {
 public:
  AesCounterStream();
  ~AesCounterStream();
  AesCounterStream(const AesCounterStream&) = delete;
  AesCounterStream& operator=(const AesCounterStream&) = delete;

  // Starts the stream at counter 1 with a key of 16, 24 or 32 bytes. False as AesBlocks::SetKey.
  [[nodiscard]] bool Start(std::span<const uint8_t> key);
  // XORs the next `bytes.size()` bytes of the stream over `bytes`. False when the library failed.
  [[nodiscard]] bool Apply(std::span<uint8_t> bytes);

 private:
  // Key stream is made this many blocks at a time: enough for the processor's AES instructions to
  // run several blocks at once, small enough to stay in the first-level cache.
  static constexpr size_t kBatchBlocks = 256;
  AesBlocks blocks_;
  uint64_t counter_ = 0;  // the last block's number; the high 64 bits of the counter stay 0
  std::unique_ptr<std::array<uint8_t, kBatchBlocks * kAesBlockSize>> stream_;
  size_t used_ = 0;  // bytes of `stream_` already XORed
};

}  // namespace quorvex::platform
