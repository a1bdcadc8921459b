// crypto.h on POSIX, through libcrypto (OpenSSL 3): its AES and SHA-1 take the processor's AES and
// SHA instructions where there are any, and its generator reads the kernel's.
//
// The library is loaded on first use (dlopen of its version-3 ABI), not when the program starts:
// linked in, its relocations cost every start of the program (a `quorvex unzip` of a small
// archive) about a sixth of its run, though most runs never encrypt. When it cannot be loaded,
// every call fails as a value (CryptoLibraryMissing says so); wiping needs no library.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <string.h>

#include <climits>

#include "platform/crypto.h"

namespace quorvex::platform {
namespace {

// The library's functions this file calls, looked up once.
struct LibCrypto {
  decltype(&RAND_bytes) randBytes = nullptr;
  decltype(&PKCS5_PBKDF2_HMAC) pbkdf2 = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&EVP_MAC_fetch) macFetch = nullptr;
  decltype(&EVP_MAC_free) macFree = nullptr;
  decltype(&EVP_MAC_CTX_new) macNew = nullptr;
  decltype(&EVP_MAC_CTX_free) macContextFree = nullptr;
  decltype(&EVP_MAC_init) macInit = nullptr;
  decltype(&EVP_MAC_update) macUpdate = nullptr;
  decltype(&EVP_MAC_final) macFinal = nullptr;
  decltype(&OSSL_PARAM_construct_utf8_string) parameterText = nullptr;
  decltype(&OSSL_PARAM_construct_end) parameterEnd = nullptr;
  decltype(&EVP_CIPHER_CTX_new) cipherNew = nullptr;
  decltype(&EVP_CIPHER_CTX_free) cipherFree = nullptr;
  decltype(&EVP_aes_128_ecb) aes128 = nullptr;
  decltype(&EVP_aes_192_ecb) aes192 = nullptr;
  decltype(&EVP_aes_256_ecb) aes256 = nullptr;
  decltype(&EVP_EncryptInit_ex) encryptInit = nullptr;
  decltype(&EVP_CIPHER_CTX_set_padding) setPadding = nullptr;
  decltype(&EVP_EncryptUpdate) encryptUpdate = nullptr;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// The loaded library, or null when it cannot be loaded (or lacks a function). Loaded once, by the
// first caller; the handle stays open for the process's life.
const LibCrypto* Library() {
  static const LibCrypto* const loaded = []() -> const LibCrypto* {
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static LibCrypto functions;
    LibCrypto& f = functions;
    const bool complete =
        Find(library, "RAND_bytes", f.randBytes) && Find(library, "PKCS5_PBKDF2_HMAC", f.pbkdf2) &&
        Find(library, "EVP_sha1", f.sha1) && Find(library, "EVP_MAC_fetch", f.macFetch) &&
        Find(library, "EVP_MAC_free", f.macFree) && Find(library, "EVP_MAC_CTX_new", f.macNew) &&
        Find(library, "EVP_MAC_CTX_free", f.macContextFree) &&
        Find(library, "EVP_MAC_init", f.macInit) && Find(library, "EVP_MAC_update", f.macUpdate) &&
        Find(library, "EVP_MAC_final", f.macFinal) &&
        Find(library, "OSSL_PARAM_construct_utf8_string", f.parameterText) &&
        Find(library, "OSSL_PARAM_construct_end", f.parameterEnd) &&
        Find(library, "EVP_CIPHER_CTX_new", f.cipherNew) &&
        Find(library, "EVP_CIPHER_CTX_free", f.cipherFree) &&
        Find(library, "EVP_aes_128_ecb", f.aes128) && Find(library, "EVP_aes_192_ecb", f.aes192) &&
        Find(library, "EVP_aes_256_ecb", f.aes256) &&
        Find(library, "EVP_EncryptInit_ex", f.encryptInit) &&
        Find(library, "EVP_CIPHER_CTX_set_padding", f.setPadding) &&
        Find(library, "EVP_EncryptUpdate", f.encryptUpdate);
    return complete ? &functions : nullptr;
  }();
  return loaded;
}

}  // namespace

bool CryptoLibraryMissing() {
  return Library() == nullptr;
}

void WipeBytes(void* data, size_t size) noexcept {
  ::explicit_bzero(data, size);
}

bool RandomBytes(std::span<uint8_t> out) {
  const LibCrypto* crypto = Library();
  return crypto != nullptr && out.size() <= INT_MAX &&
         crypto->randBytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool DeriveKeyPbkdf2Sha1(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                         uint32_t iterations, std::span<uint8_t> out) {
  const LibCrypto* crypto = Library();
  if (crypto == nullptr || iterations == 0 || iterations > INT_MAX || password.size() > INT_MAX ||
      salt.size() > INT_MAX || out.size() > INT_MAX) {
    return false;
  }
  // The library takes a null pointer with length 0 for no password at all, not an empty one.
  static const char kNothing = 0;
  const char* text = password.empty() ? &kNothing : reinterpret_cast<const char*>(password.data());
  return crypto->pbkdf2(text, static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), crypto->sha1(),
                        static_cast<int>(out.size()), out.data()) == 1;
}

struct HmacSha1::State {
  const LibCrypto* crypto = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* context = nullptr;
  bool ok = false;
  ~State() {
    if (context != nullptr) crypto->macContextFree(context);  // wipes the key
    if (mac != nullptr) crypto->macFree(mac);
  }
};

HmacSha1::HmacSha1() = default;
HmacSha1::~HmacSha1() = default;

bool HmacSha1::Start(std::span<const uint8_t> key) {
  if (!state_) {
    const LibCrypto* crypto = Library();
    if (crypto == nullptr) return false;
    auto state = std::make_unique<State>();
    state->crypto = crypto;
    state->mac = crypto->macFetch(nullptr, "HMAC", nullptr);
    if (state->mac != nullptr) state->context = crypto->macNew(state->mac);
    if (state->context == nullptr) return false;
    state_ = std::move(state);
  }
  const LibCrypto& crypto = *state_->crypto;
  char digest[] = "SHA1";
  const OSSL_PARAM parameters[] = {crypto.parameterText("digest", digest, 0),
                                   crypto.parameterEnd()};
  state_->ok = crypto.macInit(state_->context, key.data(), key.size(), parameters) == 1;
  return state_->ok;
}

void HmacSha1::Update(std::span<const uint8_t> bytes) {
  if (state_->ok && !bytes.empty()) {
    state_->ok = state_->crypto->macUpdate(state_->context, bytes.data(), bytes.size()) == 1;
  }
}

bool HmacSha1::Finish(std::array<uint8_t, kSha1DigestSize>& code) {
  if (!state_) return false;
  size_t length = 0;
  const bool finished =
      state_->ok &&
      state_->crypto->macFinal(state_->context, code.data(), &length, code.size()) == 1 &&
      length == code.size();
  state_->ok = false;
  return finished;
}

struct AesBlocks::State {
  const LibCrypto* crypto = nullptr;
  EVP_CIPHER_CTX* context = nullptr;
  bool ok = false;
  ~State() {
    if (context != nullptr) crypto->cipherFree(context);  // wipes the key schedule
  }
};

AesBlocks::AesBlocks() = default;
AesBlocks::~AesBlocks() = default;

bool AesBlocks::SetKey(std::span<const uint8_t> key) {
  if (!state_) {
    const LibCrypto* crypto = Library();
    if (crypto == nullptr) return false;
    auto state = std::make_unique<State>();
    state->crypto = crypto;
    state->context = crypto->cipherNew();
    if (state->context == nullptr) return false;
    state_ = std::move(state);
  }
  const LibCrypto& crypto = *state_->crypto;
  const EVP_CIPHER* cipher = key.size() == 16   ? crypto.aes128()
                             : key.size() == 24 ? crypto.aes192()
                             : key.size() == 32 ? crypto.aes256()
                                                : nullptr;
  state_->ok = cipher != nullptr &&
               crypto.encryptInit(state_->context, cipher, nullptr, key.data(), nullptr) == 1 &&
               crypto.setPadding(state_->context, 0) == 1;
  return state_->ok;
}

bool AesBlocks::Encrypt(std::span<uint8_t> blocks) {
  if (!state_ || !state_->ok || blocks.size() % kAesBlockSize != 0 || blocks.size() > INT_MAX) {
    return false;
  }
  int written = 0;
  return state_->crypto->encryptUpdate(state_->context, blocks.data(), &written, blocks.data(),
                                       static_cast<int>(blocks.size())) == 1 &&
         static_cast<size_t>(written) == blocks.size();
}

}  // namespace quorvex::platform
