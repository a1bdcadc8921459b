/*
 * Holds the program's dialogs, strings, icon and version data as tables and looks entries up in
 * them. QuorvexResources gathers the tables into one module; the lookups scan a table from the
 * start and return the first match, or nullptr or an empty text when there is none. The button
 * predicates read a control's class and style bits, and DefaultButtonId uses one of them to find
 * the button that Enter presses by default.
 */
#include "app/resources.h"

#include <algorithm>

#include "app/icon_data.h"

namespace quorvex {
namespace {

using namespace ui;

// Both dialogs use the shell's dialog font at 9 points, normal weight (400), default character
// set (1).
constexpr DialogFont SHELL_DIALOG_FONT{"MS Shell Dlg", 9, 400, false, 1};

// Rectangles are in dialog units as x, y, width, height: the OK button ends at 113 + 50 = 163,
// leaving 7 of the dialog's 170.
constexpr ControlTemplate ABOUT_CONTROLS[] = {
    {ControlClass::STATIC,
     ID_NONE,
     "",
     IDR_MAINFRAME,
     {14, 14, 21, 20},
     WS_CHILD | WS_VISIBLE | SS_ICON},
    {ControlClass::STATIC,
     ID_NONE,
     "Quorvex, 버전 1.0",
     0,
     {42, 14, 114, 8},
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX},
    {ControlClass::STATIC,
     ID_NONE,
     "Copyright (C) 2026",
     0,
     {42, 26, 114, 8},
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
    {ControlClass::BUTTON,
     IDOK,
     "확인",
     0,
     {113, 41, 50, 14},
     WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
};

// The order is also the tab order, so OK gets the first focus and BtnUnzip comes before BtnZip.
constexpr ControlTemplate MAIN_CONTROLS[] = {
    {ControlClass::BUTTON,
     IDOK,
     "확인",
     0,
     {209, 179, 50, 14},
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {ControlClass::BUTTON,
     IDCANCEL,
     "취소",
     0,
     {263, 179, 50, 14},
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    {ControlClass::STATIC,
     ID_NONE,
     "TODO: 여기에 대화 상자 컨트롤을 배치합니다.",
     0,
     {10, 96, 300, 8},
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER},
    {ControlClass::BUTTON,
     IDC_BTN_UNZIP,
     "BtnUnzip",
     0,
     {116, 49, 67, 26},
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    {ControlClass::BUTTON,
     IDC_BTN_ZIP,
     "BtnZip",
     0,
     {32, 50, 67, 26},
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
};

// Both styles have WS_SYSMENU; without it Attach creates no system menu, and the main dialog would
// have nowhere to put its About item.
constexpr DialogTemplate DIALOGS[] = {
    {IDD_ABOUTBOX,
     {0, 0, 170, 62},
     "Quorvex 정보",
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS,
     0,
     SHELL_DIALOG_FONT,
     ABOUT_CONTROLS},
    {IDD_QUORVEX_DIALOG,
     {0, 0, 320, 200},
     "Quorvex",
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT | DS_FIXEDSYS,
     WS_EX_APPWINDOW,
     SHELL_DIALOG_FONT,
     MAIN_CONTROLS},
};

// An empty or missing text here keeps the About item out of the system menu.
constexpr StringResource STRINGS[] = {
    {IDS_ABOUTBOX, "Quorvex 정보(&A)..."},
};

// Company, copyright and product name are placeholders until the program has an owner.
constexpr VersionString VERSION_STRINGS[] = {
    {"CompanyName", "TODO: <회사 이름>"},
    {"FileDescription", "Quorvex"},
    {"FileVersion", "1.0.0.1"},
    {"InternalName", "Quorvex.exe"},
    {"LegalCopyright", "TODO: (c) <회사 이름>.  All rights reserved."},
    {"OriginalFilename", "Quorvex.exe"},
    {"ProductName", "TODO: <제품 이름>"},
    {"ProductVersion", "1.0.0.1"},
};

constexpr VersionInfo VERSION{{1, 0, 0, 1}, {1, 0, 0, 1}, VFT_APP, VERSION_STRINGS};

}  // namespace

const ResourceModule& QuorvexResources() {
  // The icon bytes are generated into another translation unit; building the table on first use
  // keeps it clear of static initialisation order.
  static const IconResource icons[] = {{IDR_MAINFRAME, MainframeIconBytes()}};
  static const ResourceModule module{DIALOGS, STRINGS, icons, &VERSION};
  return module;
}

// The pointer leads into the module's table, so it is valid only while that table lives; for
// QuorvexResources that is the rest of the program.
const DialogTemplate* FindDialog(const ResourceModule& module, uint16_t id) {
  auto it = std::ranges::find(module.dialogs, id, &DialogTemplate::id);
  return it == module.dialogs.end() ? nullptr : &*it;
}

std::string_view LoadResourceString(const ResourceModule& module, uint16_t id) {
  auto it = std::ranges::find(module.strings, id, &StringResource::id);
  return it == module.strings.end() ? std::string_view{} : it->text;
}

const IconResource* FindIcon(const ResourceModule& module, uint16_t id) {
  auto it = std::ranges::find(module.icons, id, &IconResource::id);
  return it == module.icons.end() ? nullptr : &*it;
}

std::string_view FindVersionString(const VersionInfo& version, std::string_view key) {
  auto it = std::ranges::find(version.strings, key, &VersionString::key);
  return it == version.strings.end() ? std::string_view{} : it->value;
}

bool IsPushButton(const ControlTemplate& control) {
  if (control.controlClass != ControlClass::BUTTON) return false;
  // The type is a number inside the masked bits, not a set of flags, so it is compared whole after
  // the other style bits are removed.
  uint32_t type = control.style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool IsDefaultPushButton(const ControlTemplate& control) {
  return control.controlClass == ControlClass::BUTTON &&
         (control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

bool IsStaticIcon(const ControlTemplate& control) {
  return control.controlClass == ControlClass::STATIC && (control.style & SS_TYPEMASK) == SS_ICON;
}

int DefaultButtonId(const DialogTemplate& dialog) {
  // With several default buttons the first wins; with none, Enter still sends IDOK.
  auto it = std::ranges::find_if(dialog.controls, IsDefaultPushButton);
  return it == dialog.controls.end() ? IDOK : it->id;
}

}  // namespace quorvex
