// Reads the resources compiled into the running test program (the dialog program's resource
// script is linked into it), in plain types so that the test itself never sees <windows.h>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::test::win32 {

// The language id of Korean resources.
inline constexpr uint16_t kKorean = 0x0412;

// The bytes of resource (type, id) in `language`, or none when the module has no such resource.
std::vector<uint8_t> ResourceBytes(uint16_t type, uint16_t id, uint16_t language);

// String `id` as LoadStringW gives it (empty when missing).
std::u16string LoadStringResource(uint16_t id);

// Resource types used by the tests.
inline constexpr uint16_t kTypeDialog = 5;      // RT_DIALOG
inline constexpr uint16_t kTypeString = 6;      // RT_STRING
inline constexpr uint16_t kTypeGroupIcon = 14;  // RT_GROUP_ICON
inline constexpr uint16_t kTypeVersion = 16;    // RT_VERSION
inline constexpr uint16_t kTypeManifest = 24;   // RT_MANIFEST

}  // namespace quorvex::test::win32
