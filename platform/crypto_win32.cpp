// crypto.h on Windows, through the system's CNG (bcrypt): part of every Windows since Vista, so
// the statically linked programs need no library beside them.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>
#include <vector>

#include "platform/crypto.h"

namespace quorvex::platform {
namespace {

// NTSTATUS carries failure in its sign: zero and positive informational codes pass, while warnings
// and errors are negative.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// An algorithm provider opened once per use and closed with it.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Provider(const wchar_t* algorithm, ULONG flags) {
    // A constructor has no return value, so a failed open shows only as a null handle, which the
    // users of Provider test before going on.
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags))) {
      handle = nullptr;
    }
  }
  ~Provider() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
  // A copy would hold the same handle, and the second destructor would close it again.
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
};

}  // namespace

bool CryptoLibraryMissing() {
  return false;  // CNG is part of the system
}

void WipeBytes(void* data, size_t size) noexcept {
  SecureZeroMemory(data, size);
}

bool RandomBytes(std::span<uint8_t> out) {
  // The size is compared first because the cast to ULONG would silently drop the high bits and
  // fill only part of a larger buffer.
  return out.size() <= ULONG_MAX &&
         Succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool DeriveKeyPbkdf2Sha1(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                         uint32_t iterations, std::span<uint8_t> out) {
  if (iterations == 0 || password.size() > ULONG_MAX || salt.size() > ULONG_MAX ||
      out.size() > ULONG_MAX) {
    return false;
  }
  // BCryptDeriveKeyPBKDF2 takes its pseudorandom function from this provider, which must therefore
  // be opened with the HMAC flag and not as plain SHA-1.
  const Provider sha1(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (sha1.handle == nullptr) return false;
  return Succeeded(BCryptDeriveKeyPBKDF2(
      sha1.handle, const_cast<PUCHAR>(password.data()), static_cast<ULONG>(password.size()),
      const_cast<PUCHAR>(salt.data()), static_cast<ULONG>(salt.size()), iterations, out.data(),
      static_cast<ULONG>(out.size()), 0));
}

struct HmacSha1::State {
  Provider provider{BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  void CloseHash() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  // The destructor body runs before the members are destroyed, so the hash is gone before its
  // provider closes.
  ~State() { CloseHash(); }
};

HmacSha1::HmacSha1() = default;
HmacSha1::~HmacSha1() = default;

bool HmacSha1::Start(std::span<const uint8_t> key) {
  if (!state_) state_ = std::make_unique<State>();
  State& state = *state_;
  // Drops a message begun but not finished; creating the new hash overwrites the handle, which
  // would otherwise leak.
  state.CloseHash();
  state.ok = state.provider.handle != nullptr && key.size() <= ULONG_MAX &&
             Succeeded(BCryptCreateHash(state.provider.handle, &state.hash, nullptr, 0,
                                        const_cast<PUCHAR>(key.data()),
                                        static_cast<ULONG>(key.size()), 0));
  return state.ok;
}

// Start must have come first, since state_ is used here unchecked. A failure is not reported at
// once: it clears ok, further input is ignored and Finish returns false.
void HmacSha1::Update(std::span<const uint8_t> bytes) {
  State& state = *state_;
  while (state.ok && !bytes.empty()) {
    // CNG takes a 32-bit length, so longer input goes in pieces: 5368709120 bytes become one call
    // of 4294967295 and one of 1073741825.
    const ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size(), ULONG_MAX));
    state.ok = Succeeded(BCryptHashData(state.hash, const_cast<PUCHAR>(bytes.data()), n, 0));
    bytes = bytes.subspan(n);
  }
}

bool HmacSha1::Finish(std::array<uint8_t, kSha1DigestSize>& code) {
  if (!state_) return false;
  State& state = *state_;
  const bool finished =
      state.ok && Succeeded(BCryptFinishHash(state.hash, code.data(), code.size(), 0));
  // A finished hash takes no more data, so another Start is needed; until then Finish returns
  // false without touching the closed handle.
  state.ok = false;
  state.CloseHash();
  return finished;
}

struct AesBlocks::State {
  Provider provider{BCRYPT_AES_ALGORITHM, 0};
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  void CloseKey() {
    if (key != nullptr) BCryptDestroyKey(key);
    key = nullptr;
  }
  ~State() { CloseKey(); }
};

AesBlocks::AesBlocks() = default;
AesBlocks::~AesBlocks() = default;

bool AesBlocks::SetKey(std::span<const uint8_t> key) {
  // Refused before anything changes, so a key set earlier stays in use.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return false;
  if (!state_) {
    // Held locally until the provider is open and in ECB mode, so a non-null state_ always has
    // both, and a failed setup is tried afresh by the next call.
    auto state = std::make_unique<State>();
    if (state->provider.handle == nullptr) return false;
    static wchar_t kEcb[] = BCRYPT_CHAIN_MODE_ECB;
    // The length is in bytes and includes the terminating null, which works because kEcb is an
    // array and not a pointer.
    if (!Succeeded(BCryptSetProperty(state->provider.handle, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(kEcb), sizeof kEcb, 0))) {
      return false;
    }
    state_ = std::move(state);
  }
  State& state = *state_;
  state.CloseKey();
  state.ok = Succeeded(BCryptGenerateSymmetricKey(state.provider.handle, &state.key, nullptr, 0,
                                                  const_cast<PUCHAR>(key.data()),
                                                  static_cast<ULONG>(key.size()), 0));
  return state.ok;
}

bool AesBlocks::Encrypt(std::span<uint8_t> blocks) {
  if (!state_ || !state_->ok || blocks.size() % kAesBlockSize != 0 || blocks.size() > ULONG_MAX) {
    return false;
  }
  ULONG written = 0;
  // Encrypts in place. ECB needs no initialization vector, and without the padding flag the output
  // is exactly as long as the input, which the comparison with written confirms.
  return Succeeded(BCryptEncrypt(state_->key, blocks.data(), static_cast<ULONG>(blocks.size()),
                                 nullptr, nullptr, 0, blocks.data(),
                                 static_cast<ULONG>(blocks.size()), &written, 0)) &&
         written == blocks.size();
}

}  // namespace quorvex::platform
