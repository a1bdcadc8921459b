/*
 * Copies resources out of the running executable into plain vectors and strings, so callers keep
 * no pointer into the module and need no Windows types. Anything not found comes back empty.
 */
#include "tests/app/win32/module_resources.h"

#include <windows.h>

namespace quorvex::test::win32 {

std::vector<uint8_t> ResourceBytes(uint16_t type, uint16_t id, uint16_t language) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceExW(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), language);
  if (found == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  const auto* bytes = static_cast<const uint8_t*>(::LockResource(loaded));
  if (bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + ::SizeofResource(module, found));
}

std::u16string LoadStringResource(uint16_t id) {
  const wchar_t* text = nullptr;
  // With a zero buffer size LoadStringW hands out a pointer into the resource itself.
  const int length =
      ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  // The resource text is not NUL-terminated, so the returned length is the only thing that marks
  // its end.
  return std::u16string(text, text + length);
}

}  // namespace quorvex::test::win32
