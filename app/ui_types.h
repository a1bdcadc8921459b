// The vocabulary of the dialog shell: command ids, window and control styles, rectangles and the
// opaque handles that the window system hands out.
//
// The values are those of the desktop platform the dialog was first laid out for, so that the
// resource data and the handlers read as they were designed (a style word such as 0x90CC0048
// means the same here). Nothing in this header touches a display; the window system behind these
// names is reached only through UiPlatform (ui_platform.h).
#pragma once

#include <cstdint>

namespace quorvex::ui {

// The value a modal dialog ends with: the id of the button that ended it, or -1 when the dialog
// could not be run.
using DialogResult = intptr_t;

// ---- Command ids --------------------------------------------------------------------------------

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// Controls that are never addressed (static texts, the icon) carry this id.
inline constexpr int ID_NONE = -1;

// System commands (WM_SYSCOMMAND). The window system keeps the low four bits of an id for its own
// use, so handlers compare ids with those bits masked off.
inline constexpr uint32_t SYSCOMMAND_ID_MASK = 0xFFF0;
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_MAXIMIZE = 0xF030;
inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t SC_RESTORE = 0xF120;

// WM_SETICON's wParam.
inline constexpr uintptr_t ICON_SMALL = 0;
inline constexpr uintptr_t ICON_BIG = 1;

// System metrics.
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

// ---- Styles -------------------------------------------------------------------------------------

inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;  // on top-level windows only
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;  // on top-level windows only

inline constexpr uint32_t DS_SETFONT = 0x40;
inline constexpr uint32_t DS_MODALFRAME = 0x80;
inline constexpr uint32_t DS_FIXEDSYS = 0x08;

inline constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;

// Button styles: the low four bits select the kind of button.
inline constexpr uint32_t BS_TYPEMASK = 0x0F;
inline constexpr uint32_t BS_PUSHBUTTON = 0x00;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x01;

// Static styles: the low five bits select the kind of static.
inline constexpr uint32_t SS_TYPEMASK = 0x1F;
inline constexpr uint32_t SS_LEFT = 0x00;
inline constexpr uint32_t SS_CENTER = 0x01;
inline constexpr uint32_t SS_ICON = 0x03;
inline constexpr uint32_t SS_NOPREFIX = 0x80;

// ---- Menus --------------------------------------------------------------------------------------

inline constexpr uint32_t MF_STRING = 0x0000;
inline constexpr uint32_t MF_SEPARATOR = 0x0800;

// ---- Geometry and handles -----------------------------------------------------------------------

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Handles are opaque tokens of the window system; the zero value means "none".
enum class WindowHandle : uintptr_t { NONE = 0 };
enum class IconHandle : uintptr_t { NONE = 0 };
enum class DeviceContext : uintptr_t { NONE = 0 };

}  // namespace quorvex::ui
