// The public Password: bytes of its own, wiped through the platform layer whenever they go.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/crypto.h"
#include "quorvex/options.h"

namespace quorvex {

Password::Password() noexcept = default;

Password::Password(std::string_view text) {
  Append(text);
}

Password::Password(const Password& other) : Password(other.View()) {}

Password& Password::operator=(const Password& other) {
  if (this != &other) *this = Password(other);
  return *this;
}

Password::Password(Password&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Password::~Password() {
  Clear();
}

std::string_view Password::View() const noexcept {
  return {bytes_.get(), size_};
}

void Password::Clear() noexcept {
  if (bytes_) platform::WipeBytes(bytes_.get(), capacity_);
  bytes_.reset();
  size_ = capacity_ = 0;
}

void Password::Append(std::string_view more) {
  if (more.empty()) return;
  if (size_ + more.size() > capacity_) {
    const size_t capacity = std::max({size_ + more.size(), 2 * capacity_, size_t{32}});
    auto bytes = std::make_unique<char[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    const size_t size = size_;
    Clear();
    bytes_ = std::move(bytes);
    size_ = size;
    capacity_ = capacity;
  }
  std::memcpy(bytes_.get() + size_, more.data(), more.size());
  size_ += more.size();
}

}  // namespace quorvex
