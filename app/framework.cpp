#include "app/framework.h"

namespace quorvex::ui {
namespace {

// Texts of the window system's own system-menu items, in the resources' language.
constexpr std::string_view MINIMIZE_TEXT = "최소화(&N)";
constexpr std::string_view MAXIMIZE_TEXT = "최대화(&X)";
constexpr std::string_view CLOSE_TEXT = "닫기(&C)\tAlt+F4";

}  // namespace

// ---- Menus ----------------------------------------------------------------------------------

void Menu::AppendMenu(uint32_t flags, uint32_t id, std::string_view text) {
  if (flags & MF_SEPARATOR) {
    items_.push_back({MF_SEPARATOR, 0, {}});
  } else {
    items_.push_back({flags, id, std::string(text)});
  }
}

// Built from the style alone: the main dialog has neither box, so its menu starts with just Close.
Menu DefaultSystemMenu(uint32_t windowStyle) {
  Menu menu;
  if (windowStyle & WS_MINIMIZEBOX) menu.AppendMenu(MF_STRING, SC_MINIMIZE, MINIMIZE_TEXT);
  if (windowStyle & WS_MAXIMIZEBOX) menu.AppendMenu(MF_STRING, SC_MAXIMIZE, MAXIMIZE_TEXT);
  menu.AppendMenu(MF_STRING, SC_CLOSE, CLOSE_TEXT);
  return menu;
}

// ---- Keys -----------------------------------------------------------------------------------

int ButtonPressedBy(const DialogTemplate& dialog, DialogAction action, int focusedControlId) {
  if (action != DialogAction::ENTER) return IDCANCEL;
  // A focused push button stands in for the default button while it has the focus.
  for (const ControlTemplate& control : dialog.controls) {
    if (control.id == focusedControlId && IsPushButton(control)) return control.id;
  }
  return DefaultButtonId(dialog);
}

// ---- Painting -------------------------------------------------------------------------------

PaintContext::PaintContext(UiPlatform& platform, WindowHandle window)
    : platform_(platform), window_(window), dc_(platform.BeginPaint(window)) {}

PaintContext::~PaintContext() {
  platform_.EndPaint(window_, dc_);
}

bool PaintContext::DrawIcon(int x, int y, IconHandle icon) {
  return platform_.DrawIcon(dc_, x, y, icon);
}

}  // namespace quorvex::ui
