// POSIX side of the code pages: iconv converts both ways, libuchardet guesses.
#include "platform/code_pages.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <cerrno>
#include <string>

#include "platform/text.h"

namespace quorvex::platform {
namespace {

// An iconv descriptor, closed with its owner.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // iconv_open's failure
  ~Iconv() {
    if (cd_ != kNoConverter) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Ready() const { return cd_ != kNoConverter; }

  // Converts all of `in`, each sequence that cannot be converted (invalid, or cut off at the end)
  // becoming `replacement` and one byte skipped. Returns whether none had to be.
  bool Convert(std::string_view in, std::string& out, std::string_view replacement) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    char* from = const_cast<char*>(in.data());
    size_t fromLeft = in.size();
    bool clean = true;
    char buffer[256];
    while (fromLeft > 0) {
      char* to = buffer;
      size_t toLeft = sizeof buffer;
      const size_t r = iconv(cd_, &from, &fromLeft, &to, &toLeft);
      out.append(buffer, to);
      if (r != static_cast<size_t>(-1)) {
        if (r > 0) clean = false;  // converted irreversibly
        continue;
      }
      if (errno == E2BIG) continue;
      clean = false;
      out += replacement;
      ++from;
      --fromLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &to, &toLeft);  // a stateful encoding's closing sequence
    out.append(buffer, to);
    return clean;
  }

 private:
  iconv_t cd_;
};

}  // namespace

struct CodePage::Converter {
  explicit Converter(const std::string& name)
      : decode("UTF-8", name.c_str()), encode(name.c_str(), "UTF-8") {}
  Iconv decode;
  Iconv encode;
};

CodePage::CodePage(std::string name, std::unique_ptr<Converter> converter)
    : name_(std::move(name)), converter_(std::move(converter)) {}
CodePage::~CodePage() = default;

std::unique_ptr<CodePage> CodePage::Open(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  auto converter = std::make_unique<Converter>(upper);
  if (upper.empty() || !converter->decode.Ready() || !converter->encode.Ready()) return nullptr;
  return std::make_unique<CodePage>(std::move(upper), std::move(converter));
}

CodePageText CodePage::Decode(std::string_view bytes) {
  CodePageText result;
  std::string replacement;
  AppendUtf8(replacement, kReplacementCharacter);
  result.exact = converter_->decode.Convert(bytes, result.text, replacement);
  if (result.exact) {
    std::string back;
    result.exact = converter_->encode.Convert(result.text, back, "?") && back == bytes;
  }
  return result;
}

std::string DetectorGuess(std::string_view text) {
  struct Free {
    void operator()(uchardet* detector) const { uchardet_delete(detector); }
  };
  std::unique_ptr<uchardet, Free> detector(uchardet_new());
  if (!detector || uchardet_handle_data(detector.get(), text.data(), text.size()) != 0) return {};
  uchardet_data_end(detector.get());
  const char* guess = uchardet_get_charset(detector.get());
  return guess != nullptr ? guess : "";
}

}  // namespace quorvex::platform
