// The dialog program's resources as data: the two dialog templates, the string table, the icon
// and the version block.
//
// Every resource is in Korean (language 1042). Invariants: every position and size in a template is
// in dialog units of that template's font (dialog_units.h converts them); texts are UTF-8 and used
// exactly as stored; the controls of a
// template are listed in tab order. A ResourceModule is plain immutable data, so tests can build
// their own (for example one without string 101) and hand it to the framework.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/ui_types.h"

namespace quorvex {

// Resource ids.
inline constexpr uint16_t IDD_ABOUTBOX = 100;
inline constexpr uint16_t IDS_ABOUTBOX = 101;
inline constexpr uint16_t IDD_QUORVEX_DIALOG = 102;
inline constexpr uint16_t IDR_MAINFRAME = 128;
inline constexpr int IDC_BTN_UNZIP = 1000;
inline constexpr int IDC_BTN_ZIP = 1001;

// A rectangle in dialog units: origin and size, as a template stores it.
struct DialogRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

enum class ControlClass { BUTTON, STATIC };

struct ControlTemplate {
  ControlClass controlClass = ControlClass::STATIC;
  int id = ui::ID_NONE;
  std::string_view text;      // empty for an icon
  uint16_t iconResource = 0;  // the icon of an SS_ICON static, else 0
  DialogRect rect;
  uint32_t style = 0;
};

struct DialogFont {
  std::string_view face;
  int pointSize = 0;
  int weight = 0;
  bool italic = false;
  uint8_t charset = 0;
};

struct DialogTemplate {
  uint16_t id = 0;
  DialogRect rect;  // rect.cx x rect.cy is the client area
  std::string_view caption;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  DialogFont font;
  std::span<const ControlTemplate> controls;
};

struct StringResource {
  uint16_t id = 0;
  std::string_view text;
};

// An icon group as one file image in the .ico layout (directory followed by the images).
struct IconResource {
  uint16_t id = 0;
  std::span<const std::byte> bytes;
};

struct VersionString {
  std::string_view key;
  std::string_view value;
};

inline constexpr uint32_t VFT_APP = 1;

struct VersionInfo {
  std::array<uint16_t, 4> fileVersion{};
  std::array<uint16_t, 4> productVersion{};
  uint32_t fileType = 0;
  std::span<const VersionString> strings;
};

struct ResourceModule {
  std::span<const DialogTemplate> dialogs;
  std::span<const StringResource> strings;
  std::span<const IconResource> icons;
  const VersionInfo* version = nullptr;
};

// The program's own resources.
const ResourceModule& QuorvexResources();

// Lookups. Each returns nullptr (or an empty text) when the module lacks the resource.
const DialogTemplate* FindDialog(const ResourceModule& module, uint16_t id);
std::string_view LoadResourceString(const ResourceModule& module, uint16_t id);
const IconResource* FindIcon(const ResourceModule& module, uint16_t id);
std::string_view FindVersionString(const VersionInfo& version, std::string_view key);

// Control kinds, from the class and the type bits of the style.
bool IsPushButton(const ControlTemplate& control);  // default push buttons included
bool IsDefaultPushButton(const ControlTemplate& control);
bool IsStaticIcon(const ControlTemplate& control);

// The id of the template's default push button, or IDOK when it has none (the window system's
// answer for a dialog without one).
int DefaultButtonId(const DialogTemplate& dialog);

}  // namespace quorvex
