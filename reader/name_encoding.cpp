#include "reader/name_encoding.h"

#include <array>

#include "platform/text.h"
#include "reader/entry_info.h"

namespace quorvex {
namespace {

enum class Script {
  kWestern,
  kCyrillic,
  kJapanese,
  kKorean,
  kSimplifiedChinese,
  kTraditionalChinese
};

struct Candidate {
  std::string_view name;
  Script script;
  std::string_view detectorNames;  // the detector's spellings of it, space-separated
};

// In order of preference where two score the same.
constexpr std::array<Candidate, 9> kCandidates{{
    {kCodePage437Name, Script::kWestern, ""},
    {"CP932", Script::kJapanese, "SHIFT_JIS"},
    {"CP949", Script::kKorean, "UHC EUC-KR"},
    {"CP936", Script::kSimplifiedChinese, "GB18030 GB2312 GBK"},
    {"CP950", Script::kTraditionalChinese, "BIG5"},
    {"CP866", Script::kCyrillic, "IBM866"},
    {"CP1251", Script::kCyrillic, "WINDOWS-1251"},
    {"KOI8-R", Script::kCyrillic, "KOI8-R"},
    {"CP1252", Script::kWestern, "WINDOWS-1252 ISO-8859-1 ISO-8859-15"},
}};

// A page must score this much to be taken over code page 437; the detector's guess adds
// kDetectorBonus.
constexpr double kPlausible = 0.6;
constexpr double kDetectorBonus = 0.1;
// A letter of another script inside an ASCII word counts for this share of its weight.
constexpr double kMixedIntoAscii = 0.3;

enum class CharClass {
  kLatinLetter,
  kLatinSign,  // the Latin-1 signs and the general punctuation
  kCyrillicLower,
  kCyrillicUpper,
  kKana,
  kHalfWidthKana,
  kHangul,
  kIdeograph,
  kCjkPunctuation,  // CJK symbols and punctuation, full-width forms
  kOther,
};

CharClass ClassOf(char32_t c) {
  if (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) return CharClass::kLatinLetter;
  if ((c >= 0xA0 && c <= 0xBF) || (c >= 0x2010 && c <= 0x203A)) return CharClass::kLatinSign;
  if (c >= 0x430 && c <= 0x45F) return CharClass::kCyrillicLower;
  if (c >= 0x400 && c <= 0x42F) return CharClass::kCyrillicUpper;
  if (c >= 0x3040 && c <= 0x30FF) return CharClass::kKana;
  if (c >= 0xFF61 && c <= 0xFF9F) return CharClass::kHalfWidthKana;
  if (c >= 0xAC00 && c <= 0xD7A3) return CharClass::kHangul;
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return CharClass::kIdeograph;
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E)) {
    return CharClass::kCjkPunctuation;
  }
  return CharClass::kOther;
}

// What one character of the class says for a page of the script. `gbArea`: every double-byte
// sequence of the names keeps to the GB2312 area (both bytes 0xA1..0xFE), as simplified Chinese
// names do and traditional ones rarely; `mixed`: the text has both Hangul and ideographs, which
// Korean names rarely have.
double Weight(Script script, CharClass c, bool gbArea, bool mixed) {
  switch (script) {
    case Script::kWestern:
      return c == CharClass::kLatinLetter ? 1.0 : c == CharClass::kLatinSign ? 0.5 : 0.1;
    case Script::kCyrillic:
      return c == CharClass::kCyrillicLower ? 1.0 : c == CharClass::kCyrillicUpper ? 0.7 : 0.0;
    case Script::kJapanese:
      switch (c) {
        case CharClass::kKana:
          return 1.0;
        case CharClass::kIdeograph:
          return 0.8;
        case CharClass::kCjkPunctuation:
          return 0.6;
        case CharClass::kHalfWidthKana:
          return 0.3;
        default:
          return 0.0;
      }
    case Script::kKorean:
      if (c == CharClass::kHangul) return mixed ? 0.6 : 0.95;
      if (c == CharClass::kIdeograph) return 0.1;
      return c == CharClass::kCjkPunctuation ? 0.5 : 0.0;
    case Script::kSimplifiedChinese:
    case Script::kTraditionalChinese:
      if (c == CharClass::kIdeograph) {
        return gbArea == (script == Script::kSimplifiedChinese) ? 0.9 : 0.6;
      }
      return c == CharClass::kCjkPunctuation ? 0.5 : 0.0;
  }
  return 0.0;
}

bool IsAsciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsLatin(CharClass c) {
  return c == CharClass::kLatinLetter || c == CharClass::kLatinSign;
}

// The mean weight of the text's characters beyond ASCII.
double Plausibility(Script script, const std::u32string& text, bool gbArea) {
  bool hangul = false;
  bool ideograph = false;
  for (const char32_t c : text) {
    hangul = hangul || ClassOf(c) == CharClass::kHangul;
    ideograph = ideograph || ClassOf(c) == CharClass::kIdeograph;
  }
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) continue;
    const CharClass c = ClassOf(text[i]);
    double weight = Weight(script, c, gbArea, hangul && ideograph);
    const bool besideAscii = (i > 0 && IsAsciiLetter(text[i - 1])) ||
                             (i + 1 < text.size() && IsAsciiLetter(text[i + 1]));
    if (besideAscii && !IsLatin(c)) weight *= kMixedIntoAscii;
    sum += weight;
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// True when every byte from 0x81 starts a pair whose bytes are both 0xA1..0xFE.
bool KeepsToGbArea(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x81) continue;
    if (i + 1 >= bytes.size()) return false;
    const auto trail = static_cast<uint8_t>(bytes[++i]);
    if (lead < 0xA1 || lead > 0xFE || trail < 0xA1 || trail > 0xFE) return false;
  }
  return true;
}

bool DetectorNamed(const Candidate& candidate, std::string_view guess) {
  if (guess.empty()) return false;
  std::string_view names = candidate.detectorNames;
  while (!names.empty()) {
    const size_t space = names.find(' ');
    if (names.substr(0, space) == guess) return true;
    names = space == std::string_view::npos ? std::string_view{} : names.substr(space + 1);
  }
  return false;
}

}  // namespace

bool NeedsCodePage(std::string_view bytes, bool utf8Flag) {
  return !utf8Flag && !platform::IsValidUtf8(bytes);
}

ChosenNameEncoding ChooseNameEncoding(const std::vector<std::string>& names) {
  ChosenNameEncoding chosen;
  chosen.detected = true;
  if (names.empty()) return chosen;
  std::string all;
  for (const std::string& name : names) {
    all += name;
    all += '\n';
  }
  const std::string guess = platform::DetectorGuess(all);
  const bool gbArea = KeepsToGbArea(all);
  double best = 0;
  for (const Candidate& candidate : kCandidates) {
    std::shared_ptr<platform::CodePage> page;
    std::string text;
    if (candidate.name == kCodePage437Name) {
      text = Utf8FromCodePage437(all);
    } else {
      page = platform::CodePage::Open(candidate.name);
      if (!page) continue;
      platform::CodePageText decoded = page->Decode(all);
      if (!decoded.exact) continue;
      text = std::move(decoded.text);
    }
    double score = Plausibility(candidate.script, platform::CodePointsOfUtf8(text), gbArea);
    if (DetectorNamed(candidate, guess)) score += kDetectorBonus;
    const bool first = candidate.name == kCodePage437Name;
    if (first || (score > best && score >= kPlausible)) {
      best = std::max(best, score);
      if (!first) {
        chosen.name = std::string(candidate.name);
        chosen.page = std::move(page);
      }
    }
  }
  return chosen;
}

}  // namespace quorvex
