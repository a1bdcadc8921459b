// The public Password: bytes of its own, wiped through the platform layer whenever they go.
#include <cstring>
#include <utility>

#include "platform/crypto.h"
#include "quorvex/options.h"

namespace quorvex {

Password::Password() noexcept = default;

Password::Password(std::string_view text)
    : bytes_(text.empty() ? nullptr : std::make_unique<char[]>(text.size())), size_(text.size()) {
  if (size_ > 0) std::memcpy(bytes_.get(), text.data(), size_);
}

Password::Password(const Password& other) : Password(other.View()) {}

Password& Password::operator=(const Password& other) {
  if (this != &other) *this = Password(other);
  return *this;
}

Password::Password(Password&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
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
  if (bytes_) platform::WipeBytes(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace quorvex
