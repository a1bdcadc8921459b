// The cipher of AES entries (records.h, aes_extra): keys and verifier derived from the password
// and the entry's salt, AES in the counter stream over the data, and an HMAC-SHA1 over the
// encrypted bytes whose first 10 bytes end the entry. The reader decrypts with it and the writer
// encrypts; the derived keys live in wiped memory and go with the cipher.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/crypto.h"
#include "zipformat/records.h"

namespace quorvex {

using AesVerifier = std::array<uint8_t, zip::aes_extra::kVerifierSize>;
using AesAuthenticationCode = std::array<uint8_t, zip::aes_extra::kAuthenticationCodeSize>;

class AesEntryCipher {
 public:
  // Derives the keys of `password` and `salt` for `strength` (1..3; the salt is SaltSize of it)
  // and starts the stream and the code; `verifier` gets the password verification value.
  // False for another strength or salt length, or when the crypto library fails.
  [[nodiscard]] bool Start(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                           uint8_t strength, AesVerifier& verifier);
  // Encrypts in place, the code taking in the encrypted bytes. Precondition: Start succeeded.
  [[nodiscard]] bool Encrypt(std::span<uint8_t> data);
  // Decrypts in place, the code taking in the encrypted bytes first.
  [[nodiscard]] bool Decrypt(std::span<uint8_t> data);
  // The code takes in encrypted bytes that are not decrypted (those past the end of the data
  // that a decoder used).
  void Authenticate(std::span<const uint8_t> encrypted) { mac_.Update(encrypted); }
  // The authentication code of everything encrypted or decrypted since Start.
  [[nodiscard]] bool Finish(AesAuthenticationCode& code);

 private:
  platform::AesCounterStream stream_;
  platform::HmacSha1 mac_;
};

}  // namespace quorvex
