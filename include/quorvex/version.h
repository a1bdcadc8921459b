// The library's version.
#pragma once

#include <string_view>

#include "quorvex/export.h"

namespace quorvex {

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionPatch = 0;

// The version the library was built as, "1.0.0"; compare with the constants above to detect a
// header/library mismatch.
QUORVEX_API std::string_view LibraryVersion();

}  // namespace quorvex
