// The Win32 side of the platform functions whose names <windows.h> redefines as macros
// (CreateDirectory, GetCurrentDirectory, ReplaceFile).
//
// A file that includes <windows.h> cannot define functions of those names: the preprocessor would
// rename them. So the Win32 sources implement them here under distinct names, and
// win32_clashing_names.cpp, which never includes <windows.h>, defines the public functions by
// forwarding. Nothing outside platform/ includes this header.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::platform::win32 {

bool MoveOver(const std::filesystem::path& from, const std::filesystem::path& to);
bool MakeDirectory(const std::filesystem::path& path);
std::filesystem::path CurrentDirectory();

}  // namespace quorvex::platform::win32
