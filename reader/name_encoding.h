// The code page of the names an archive stores without the UTF-8 flag that are not valid UTF-8:
// code page 437 as the format says, one the caller names, or the one that reads them best.
//
// Choosing one: the names of one archive that need a code page are taken together. Every
// candidate (code page 437 and the common OEM and ANSI pages of Japanese, Chinese, Korean,
// Russian and Western Windows) that decodes all of them exactly - every sequence defined, and
// encoding back to the same bytes - is scored by how plausible its text is: letters of the
// page's own script, not mixed into ASCII words, and for Chinese whether the bytes keep to the
// common GB2312 area. The system's detector's guess, where there is one, adds to its candidate's
// score. Code page 437 stays unless another is clearly plausible.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_pages.h"

namespace quorvex {

inline constexpr std::string_view kCodePage437Name = "CP437";

// How a reader decodes the names that need a code page.
struct NameEncoding {
  enum class Mode {
    kCodePage437,  // as the format says (the handle layer's rule)
    kNamed,        // the code page `name`, which the system's converter knows
    kDetect,       // the one ChooseNameEncoding picks for the archive
  };
  Mode mode = Mode::kCodePage437;
  std::string name;
};

// The page chosen for one archive.
struct ChosenNameEncoding {
  std::string name{kCodePage437Name};        // "CP437" or the page's name
  std::shared_ptr<platform::CodePage> page;  // null for code page 437
  bool detected = false;                     // chosen by ChooseNameEncoding, not named
};

// True for the bytes of a name that needs a code page: no UTF-8 flag, and not valid UTF-8.
bool NeedsCodePage(std::string_view bytes, bool utf8Flag);

// The code page that reads `names` (each one that NeedsCodePage) best; code page 437 when no
// other decodes all of them exactly and plausibly.
ChosenNameEncoding ChooseNameEncoding(const std::vector<std::string>& names);

}  // namespace quorvex
