// Windows side of the code pages: the system's own conversions by code page number. Names are
// taken in the spellings iconv knows for the same pages. There is no detector: the reader's
// choice among the common pages then rests on its own checks alone.
#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/code_pages.h"
#include "platform/text.h"

namespace quorvex::platform {
namespace {

struct NamedPage {
  const char* name;
  UINT page;
};

constexpr std::array<NamedPage, 14> kNamedPages{{
    {"SHIFT_JIS", 932},
    {"SJIS", 932},
    {"GBK", 936},
    {"GB2312", 936},
    {"GB18030", 54936},
    {"BIG5", 950},
    {"EUC-KR", 949},
    {"UHC", 949},
    {"KOI8-R", 20866},
    {"KOI8-U", 21866},
    {"EUC-JP", 20932},
    {"UTF-8", CP_UTF8},
    {"MACINTOSH", 10000},
    {"US-ASCII", 20127},
}};

// The page number of "CP932", "WINDOWS-1251", "IBM866", "ISO-8859-5" or a name of kNamedPages.
UINT PageOf(const std::string& upper) {
  for (const NamedPage& named : kNamedPages) {
    if (upper == named.name) return named.page;
  }
  for (const auto& [prefix, base] : {std::pair<std::string, UINT>{"ISO-8859-", 28590},
                                     {"ISO8859-", 28590},
                                     {"WINDOWS-", 0},
                                     {"CP", 0},
                                     {"IBM", 0}}) {
    if (upper.size() > prefix.size() && upper.compare(0, prefix.size(), prefix) == 0) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(upper.c_str() + prefix.size(), &end, 10);
      if (*end == '\0' && n > 0 && n < 65536) return base + static_cast<UINT>(n);
    }
  }
  return 0;
}

}  // namespace

struct CodePage::Converter {
  UINT page = 0;
};

CodePage::CodePage(std::string name, std::unique_ptr<Converter> converter)
    : name_(std::move(name)), converter_(std::move(converter)) {}
CodePage::~CodePage() = default;

std::unique_ptr<CodePage> CodePage::Open(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  auto converter = std::make_unique<Converter>();
  converter->page = PageOf(upper);
  if (converter->page == 0 || !IsValidCodePage(converter->page)) return nullptr;
  return std::make_unique<CodePage>(std::move(upper), std::move(converter));
}

CodePageText CodePage::Decode(std::string_view bytes) {
  CodePageText result;
  if (bytes.empty()) {
    result.exact = true;
    return result;
  }
  const UINT page = converter_->page;
  const int inSize = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), inSize, nullptr, 0);
  const bool defined = n > 0;
  if (!defined) n = MultiByteToWideChar(page, 0, bytes.data(), inSize, nullptr, 0);
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(page, defined ? MB_ERR_INVALID_CHARS : 0, bytes.data(), inSize,
                      reinterpret_cast<wchar_t*>(wide.data()), n);
  result.text = Utf8FromUtf16(wide);
  if (defined) {
    // Encoding back without best-fit characters shows whether two byte sequences share a
    // character (the page then cannot tell them apart).
    BOOL usedDefault = FALSE;
    const bool utf8 = page == CP_UTF8;
    const int m = WideCharToMultiByte(page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS,
                                      reinterpret_cast<const wchar_t*>(wide.data()), n, nullptr, 0,
                                      nullptr, utf8 ? nullptr : &usedDefault);
    std::string back(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS,
                        reinterpret_cast<const wchar_t*>(wide.data()), n, back.data(), m, nullptr,
                        utf8 ? nullptr : &usedDefault);
    result.exact = !usedDefault && back == bytes;
  }
  return result;
}

std::string DetectorGuess(std::string_view /*text*/) {
  return {};
}

}  // namespace quorvex::platform
