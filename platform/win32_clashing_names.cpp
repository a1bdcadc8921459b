// Public platform functions whose names <windows.h> turns into macros. This file must never
// include <windows.h> (directly or through another header); see win32_clashing_names.h.
#include "platform/win32_clashing_names.h"

#include "platform/file.h"

namespace quorvex::platform {

uint32_t GetFileAttributes(std::u16string_view path) {
  return win32::FileAttributesOf(path);
}

bool ReplaceFile(std::u16string_view from, std::u16string_view to) {
  return win32::MoveOver(from, to);
}

bool CreateDirectory(std::u16string_view path) {
  return win32::MakeDirectory(path);
}

std::u16string GetCurrentDirectory() {
  return win32::CurrentDirectory();
}

}  // namespace quorvex::platform
