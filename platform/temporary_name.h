// The name of a temporary file beside a target: ".<target name>.<12 hexadecimal digits>.tmp".
//
// File::CreateTemporaryBeside makes such names (on every system), and a caller that walks the
// folder holding a target while it is written asks IsTemporaryNameBeside to recognise them; both
// take the pattern from here alone, so they cannot drift apart. The digits are lowercase, always
// twelve. Header-only and free of system headers: it works on whatever character type a caller's
// names come in (UTF-8 or UTF-16 units, or a system's wide characters), comparing units only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::platform {

inline constexpr size_t kTemporaryNameDigits = 12;

// The name (the last component only) of a temporary file beside `targetName`, numbered by the low
// 48 bits of `number`.
template <typename Char>
std::basic_string<Char> TemporaryNameBeside(std::basic_string_view<Char> targetName,
                                            uint64_t number) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::basic_string<Char> name(1, Char('.'));
  name += targetName;
  name += Char('.');
  for (size_t i = kTemporaryNameDigits; i-- > 0;)
    name += Char(kDigits[(number >> (4 * i)) & 0xF]);
  for (const char c : std::string_view(".tmp"))
    name += Char(c);
  return name;
}

// True when `name` (a last component) is one that TemporaryNameBeside gives for `targetName`,
// whatever the number.
template <typename Char>
bool IsTemporaryNameBeside(std::basic_string_view<Char> name,
                           std::basic_string_view<Char> targetName) {
  const std::basic_string<Char> shape = TemporaryNameBeside(targetName, 0);
  if (name.size() != shape.size()) return false;
  const size_t digitsAt = 1 + targetName.size() + 1;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = i >= digitsAt && i < digitsAt + kTemporaryNameDigits;
    const Char c = name[i];
    if (digit ? !((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))
              : c != shape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvex::platform
