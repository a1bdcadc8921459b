// The parts of crypto.h that need no library: the secret buffer and the counter stream over the
// block cipher.
#include "platform/crypto.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvex::platform {

// Holds secret bytes in an owned heap buffer that is zeroed before it is freed, and XORs data with
// a key stream made from encrypted counter blocks. The copying constructors all end in the size
// constructor, and wiping goes through Clear. Start must succeed before Apply, which keeps its
// place in the batch between calls, so data may come in pieces of any size.
SecretBytes::SecretBytes(size_t size)
    : bytes_(size > 0 ? std::make_unique<uint8_t[]>(size) : nullptr), size_(size) {}

SecretBytes::SecretBytes(std::span<const uint8_t> bytes) : SecretBytes(bytes.size()) {
  if (size_ > 0) std::memcpy(bytes_.get(), bytes.data(), size_);
}

SecretBytes::SecretBytes(std::string_view text)
    : SecretBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.span()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // The copy is made first, so a failed allocation leaves the old secret in place; the move
  // assignment then wipes it.
  if (this != &other) *this = SecretBytes(other);
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Assigning the pointer alone would free the old buffer with the secret still in it.
    Clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  Clear();
}

void SecretBytes::Clear() noexcept {
  if (bytes_) WipeBytes(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

AesCounterStream::AesCounterStream() = default;
AesCounterStream::~AesCounterStream() {
  if (stream_) WipeBytes(stream_->data(), stream_->size());
}

bool AesCounterStream::Start(std::span<const uint8_t> key) {
  if (!stream_) stream_ = std::make_unique<std::array<uint8_t, kBatchBlocks * kAesBlockSize>>();
  counter_ = 0;
  // A full count makes the next Apply build a fresh batch, so nothing of an earlier key's stream
  // is used.
  used_ = stream_->size();  // nothing made yet
  return blocks_.SetKey(key);
}

bool AesCounterStream::Apply(std::span<uint8_t> bytes) {
  std::array<uint8_t, kBatchBlocks* kAesBlockSize>& stream = *stream_;
  while (!bytes.empty()) {
    if (used_ == stream.size()) {
      // The next batch of counter blocks, encrypted in one call.
      stream.fill(0);
      for (size_t block = 0; block < kBatchBlocks; ++block) {
        ++counter_;
        // Lowest byte first: counter 258 is stored as 2, 1, then zeros. The block's upper eight
        // bytes keep the zeros from the fill.
        for (size_t byte = 0; byte < sizeof counter_; ++byte)
          stream[block * kAesBlockSize + byte] = static_cast<uint8_t>(counter_ >> (8 * byte));
      }
      if (!blocks_.Encrypt(stream)) return false;
      used_ = 0;
    }
    // With 4096-byte batches, 5000 bytes from a fresh start take 4096, then 904 of the next batch;
    // the following call goes on at offset 904.
    const size_t n = std::min(bytes.size(), stream.size() - used_);
    const uint8_t* key = stream.data() + used_;
    for (size_t i = 0; i < n; ++i)
      bytes[i] ^= key[i];
    used_ += n;
    bytes = bytes.subspan(n);
  }
  return true;
}

}  // namespace quorvex::platform
