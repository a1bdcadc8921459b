// Text in the code pages of other systems: entry names that archives made on Japanese, Chinese,
// Korean, Russian or Western Windows carry in their own code page, decoded to UTF-8. POSIX
// converts with the system's iconv and guesses with libuchardet; Windows converts with its own
// code pages (MultiByteToWideChar) and has no guesser.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvex::platform {

// Text decoded from a code page.
struct CodePageText {
  std::string text;    // UTF-8; U+FFFD for each byte sequence the code page does not define
  bool exact = false;  // every sequence was defined, and the text encodes back to the same bytes
};

// One code page, open for decoding many names.
class CodePage {
 public:
  // The code page of that name ("CP932", "KOI8-R", "ISO-8859-2", "windows-1251", ...: any name
  // the system's converter knows, case ignored); null when it knows none of that name.
  static std::unique_ptr<CodePage> Open(std::string_view name);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  CodePageText Decode(std::string_view bytes);
  const std::string& Name() const { return name_; }

  struct Converter;  // the system's converter; only Open makes one
  CodePage(std::string name, std::unique_ptr<Converter> converter);

 private:
  std::string name_;
  std::unique_ptr<Converter> converter_;
};

// The system's charset detector's guess for `text`, in the detector's spelling ("SHIFT_JIS",
// "WINDOWS-1251", "UHC", ...); empty when it has none, or the build has no detector.
std::string DetectorGuess(std::string_view text);

}  // namespace quorvex::platform
