/*
 * Derives one run of bytes from password and salt in Start and cuts it into the stream key, the
 * code's key and the verifier. Encrypt and Decrypt then keep the code running over the ciphertext,
 * whichever way the data goes.
 */
#include "zipformat/aes_cipher.h"

#include <algorithm>

namespace quorvex {

bool AesEntryCipher::Start(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                           uint8_t strength, AesVerifier& verifier) {
  namespace aes = zip::aes_extra;
  // The strength is tested first, so SaltSize is asked only about a known one.
  if (strength < aes::kStrength128 || strength > aes::kStrength256 ||
      salt.size() != aes::SaltSize(strength)) {
    return false;
  }
  // The derived bytes: the encryption key, the authentication key, the verifier.
  const size_t keySize = aes::KeySize(strength);
  platform::SecretBytes derived(2 * keySize + aes::kVerifierSize);
  if (!platform::DeriveKeyPbkdf2Sha1(password, salt, aes::kKeyIterations, derived.span())) {
    return false;
  }
  const std::span<const uint8_t> keys = derived.span();
  std::copy_n(keys.begin() + 2 * keySize, verifier.size(), verifier.begin());
  return stream_.Start(keys.first(keySize)) && mac_.Start(keys.subspan(keySize, keySize));
}

bool AesEntryCipher::Encrypt(std::span<uint8_t> data) {
  if (!stream_.Apply(data)) return false;
  mac_.Update(data);
  return true;
}

bool AesEntryCipher::Decrypt(std::span<uint8_t> data) {
  // Must come before Apply, which overwrites the ciphertext in place.
  mac_.Update(data);
  return stream_.Apply(data);
}

bool AesEntryCipher::Finish(AesAuthenticationCode& code) {
  std::array<uint8_t, platform::kSha1DigestSize> full{};
  const bool finished = mac_.Finish(full);
  // The code is filled in even when the digest failed, so it counts only if true is returned.
  std::copy_n(full.begin(), code.size(), code.begin());
  return finished;
}

}  // namespace quorvex
