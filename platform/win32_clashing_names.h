// The Win32 side of the platform functions whose names <windows.h> redefines as macros
// (GetFileAttributes, CreateDirectory, GetCurrentDirectory, ReplaceFile).
//
// A file that includes <windows.h> cannot define functions of those names: the preprocessor would
// rename them. So the Win32 sources implement them here under distinct names, and
// win32_clashing_names.cpp, which never includes <windows.h>, defines the public functions by
// forwarding. Nothing outside platform/ includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::platform::win32 {

uint32_t FileAttributesOf(std::u16string_view path);
bool MoveOver(std::u16string_view from, std::u16string_view to);
bool MakeDirectory(std::u16string_view path);
std::u16string CurrentDirectory();

}  // namespace quorvex::platform::win32
