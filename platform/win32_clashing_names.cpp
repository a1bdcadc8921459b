// Public platform functions whose names <windows.h> turns into macros. This file must never
// include <windows.h> (directly or through another header); see win32_clashing_names.h.
#include "platform/win32_clashing_names.h"

#include "platform/file.h"

namespace quorvex::platform {

bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return win32::MoveOver(from, to);
}

bool CreateDirectory(const std::filesystem::path& path) {
  return win32::MakeDirectory(path);
}

std::filesystem::path GetCurrentDirectory() {
  return win32::CurrentDirectory();
}

}  // namespace quorvex::platform
