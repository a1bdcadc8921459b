// Text conversion between UTF-16, UTF-8 and native paths.
//
// Invalid input (unpaired surrogates, malformed or overlong UTF-8) is replaced by U+FFFD, one
// replacement per maximal ill-formed subsequence; a conversion never fails and never silently turns
// into a different valid string.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);

// Appends the UTF-8 form of the code point `c`.
void AppendUtf8(std::string& out, char32_t c);
// True when `text` is well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// `text` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// The code points of UTF-8 `text`, each maximal ill-formed subsequence as U+FFFD.
std::u32string CodePointsOfUtf8(std::string_view text);

// Both '/' and '\\' separate path components on input; the native form uses '/' and UTF-8.
constexpr bool IsPathSeparator(char32_t c) {
  return c == U'/' || c == U'\\';
}

// The path that UTF-8 (or UTF-16) text names, '/' and '\\' both separating its components.
std::filesystem::path PathFromUtf8(std::string_view text);
std::filesystem::path PathFromUtf16(std::u16string_view text);
// A path as UTF-8 text, for names and messages.
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace quorvex::platform
