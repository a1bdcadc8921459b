/*
 * Converts text between UTF-16, UTF-8, code points and native paths. UTF-8 input to the text
 * conversions goes through DecodeUtf8, which hands each code point to the caller's lambda to
 * re-encode, collect or judge; UTF-16 input is decoded in Utf8FromUtf16 itself. The two path
 * builders delegate to each other in opposite directions on Win32 and elsewhere, so the one
 * matching the native encoding does the work.
 */
#include "platform/text.h"

#include <cstdint>

namespace quorvex::platform {

// Does not check `c`: a surrogate or a value past U+10FFFF would come out as ill-formed bytes, so
// callers pass only decoded or replaced code points. U+20AC takes the three-byte branch and gives
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // The remaining 20 bits split into two halves of ten: U+1F600 leaves 0xF600, giving D83D DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate at the end, or before anything but a low one, is replaced alone; the unit
    // after it is decoded in its own right.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacementCharacter;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace {

// Decodes UTF-8, handing `emit` each code point; a maximal ill-formed prefix is handed over as one
// U+FFFD, with `valid` false. The accepted range of the first continuation byte excludes overlong
// forms and surrogates. `emit` returns false to stop.
template <typename Emit>
void DecodeUtf8(std::string_view text, Emit&& emit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      if (!emit(char32_t{lead}, true)) return;
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
      // These bounds apply to the second byte only: E0 80 would be overlong, ED A0 a surrogate, F4
      // 90 past U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 upwards can start no sequence, so each is replaced
      // singly.
      if (!emit(kReplacementCharacter, false)) return;
      ++i;
      continue;
    }
    size_t taken = 1;
    for (; taken < length && i + taken < size; ++taken) {
      const uint8_t next = bytes[i + taken];
      if (next < low || next > high) break;
      c = (c << 6) | (next & 0x3F);
      low = 0x80, high = 0xBF;
    }
    const bool whole = taken == length;
    if (!emit(whole ? c : kReplacementCharacter, whole)) return;
    // The byte that broke a sequence is not consumed but read again as a lead: E2 82 41 gives
    // U+FFFD, then 'A'.
    i += taken;
  }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  DecodeUtf8(text, [&](char32_t c, bool) {
    AppendUtf16(out, c);
    return true;
  });
  return out;
}

bool IsValidUtf8(std::string_view text) {
  bool valid = true;
  // Stops at the first ill-formed sequence; testing `whole` rather than the code point lets a
  // genuine U+FFFD pass.
  DecodeUtf8(text, [&](char32_t, bool whole) { return valid = whole; });
  return valid;
}

std::u32string CodePointsOfUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  DecodeUtf8(text, [&](char32_t c, bool) {
    out.push_back(c);
    return true;
  });
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  DecodeUtf8(text, [&](char32_t c, bool) {
    AppendUtf8(out, c);
    return true;
  });
  return out;
}

std::filesystem::path PathFromUtf8(std::string_view text) {
#ifdef _WIN32
  return PathFromUtf16(Utf16FromUtf8(text));
#else
  // Ill-formed bytes are kept, so such a file name still reaches the system unchanged apart from
  // its separators.
  std::string native(text);
  for (char& c : native) {
    if (IsPathSeparator(static_cast<unsigned char>(c))) c = '/';
  }
  return std::filesystem::path(std::move(native));
#endif
}

std::filesystem::path PathFromUtf16(std::u16string_view text) {
#ifdef _WIN32
  std::wstring wide(text.begin(), text.end());
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return std::filesystem::path(std::move(wide));
#else
  return PathFromUtf8(Utf8FromUtf16(text));
#endif
}

std::string Utf8FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
#else
  return path.native();
#endif
}

}  // namespace quorvex::platform
