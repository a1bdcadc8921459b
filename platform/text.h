// Text conversion between the UTF-16 names of the public operations and UTF-8.
//
// Invalid input (unpaired surrogates, malformed or overlong UTF-8) is replaced by U+FFFD, one
// replacement per maximal ill-formed subsequence; a conversion never fails and never silently turns
// into a different valid string.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);

// Both '/' and '\\' separate path components on input; the native form uses '/' and UTF-8.
constexpr bool IsPathSeparator(char32_t c) {
  return c == U'/' || c == U'\\';
}

std::string NativePath(std::u16string_view path);

}  // namespace quorvex::platform
