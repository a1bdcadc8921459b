// crypto.h on POSIX, through libcrypto (OpenSSL 3): its AES and SHA-1 take the processor's AES and
// SHA instructions where there are any, and its generator reads the kernel's.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.h"

namespace quorvex::platform {

void WipeBytes(void* data, size_t size) noexcept {
  OPENSSL_cleanse(data, size);
}

bool RandomBytes(std::span<uint8_t> out) {
  return out.size() <= INT_MAX && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool DeriveKeyPbkdf2Sha1(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                         uint32_t iterations, std::span<uint8_t> out) {
  if (iterations == 0 || iterations > INT_MAX || password.size() > INT_MAX ||
      salt.size() > INT_MAX || out.size() > INT_MAX) {
    return false;
  }
  // A null pointer with length 0 is an empty password to the library only when it is not null.
  static const char kNothing = 0;
  const char* text = password.empty() ? &kNothing : reinterpret_cast<const char*>(password.data());
  return PKCS5_PBKDF2_HMAC(text, static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha1(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

struct HmacSha1::State {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* context = nullptr;
  bool ok = false;
  ~State() {
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
  }
};

HmacSha1::HmacSha1() = default;
HmacSha1::~HmacSha1() = default;

bool HmacSha1::Start(std::span<const uint8_t> key) {
  if (!state_) {
    auto state = std::make_unique<State>();
    state->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (state->mac != nullptr) state->context = EVP_MAC_CTX_new(state->mac);
    if (state->context == nullptr) return false;
    state_ = std::move(state);
  }
  char digest[] = "SHA1";
  const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                   OSSL_PARAM_construct_end()};
  state_->ok = EVP_MAC_init(state_->context, key.data(), key.size(), parameters) == 1;
  return state_->ok;
}

void HmacSha1::Update(std::span<const uint8_t> bytes) {
  if (state_->ok && !bytes.empty()) {
    state_->ok = EVP_MAC_update(state_->context, bytes.data(), bytes.size()) == 1;
  }
}

bool HmacSha1::Finish(std::array<uint8_t, kSha1DigestSize>& code) {
  size_t length = 0;
  const bool finished = state_ && state_->ok &&
                        EVP_MAC_final(state_->context, code.data(), &length, code.size()) == 1 &&
                        length == code.size();
  if (state_) state_->ok = false;
  return finished;
}

struct AesBlocks::State {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  bool ok = false;
  ~State() { EVP_CIPHER_CTX_free(context); }  // wipes the key schedule
};

AesBlocks::AesBlocks() = default;
AesBlocks::~AesBlocks() = default;

bool AesBlocks::SetKey(std::span<const uint8_t> key) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                             : key.size() == 32 ? EVP_aes_256_ecb()
                                                : nullptr;
  if (cipher == nullptr) return false;
  if (!state_) state_ = std::make_unique<State>();
  if (state_->context == nullptr) return false;
  state_->ok = EVP_EncryptInit_ex(state_->context, cipher, nullptr, key.data(), nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(state_->context, 0) == 1;
  return state_->ok;
}

bool AesBlocks::Encrypt(std::span<uint8_t> blocks) {
  if (!state_ || !state_->ok || blocks.size() % kAesBlockSize != 0 || blocks.size() > INT_MAX) {
    return false;
  }
  int written = 0;
  return EVP_EncryptUpdate(state_->context, blocks.data(), &written, blocks.data(),
                           static_cast<int>(blocks.size())) == 1 &&
         static_cast<size_t>(written) == blocks.size();
}

}  // namespace quorvex::platform
