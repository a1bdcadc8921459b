// What every dialog of the program shares, whichever window system runs it: the model of a
// window's system menu, the button that the dialog manager presses for Enter, Escape and the
// close box, and a paint context for the length of a scope.
//
// The native Windows dialog manager keeps the menu and the keys itself; a window system without
// them (wxWidgets) follows the rules here, so both front ends end and press alike:
//   - OK (id 1) ends a dialog with IDOK, Cancel (id 2) with IDCANCEL;
//   - Enter presses the focused push button, or the default push button when the focus is
//     elsewhere;
//   - Escape and the close box press Cancel, which ends a dialog even when it has no such button.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/resources.h"
#include "app/ui_platform.h"
#include "app/ui_types.h"

namespace quorvex::ui {

// ---- Menus ----------------------------------------------------------------------------------

struct MenuItem {
  uint32_t flags = MF_STRING;
  uint32_t id = 0;
  std::string text;  // may hold a '&' mnemonic and a '\t' before an accelerator
};

class Menu {
 public:
  // Appends a string item or, with MF_SEPARATOR, a separator (id and text ignored).
  void AppendMenu(uint32_t flags, uint32_t id, std::string_view text);
  std::span<const MenuItem> Items() const { return items_; }

 private:
  std::vector<MenuItem> items_;
};

// The system menu a window of this style starts with: Minimise and Maximise where the frame has
// those boxes, then Close.
Menu DefaultSystemMenu(uint32_t windowStyle);

// ---- Keys -----------------------------------------------------------------------------------

// The user's actions that the dialog manager answers before a dialog's own handlers see them.
enum class DialogAction { ENTER, ESCAPE, CLOSE };

// The id of the button that `action` presses in `dialog`; `focusedControlId` is the control with
// the keyboard focus (ID_NONE when none).
int ButtonPressedBy(const DialogTemplate& dialog, DialogAction action, int focusedControlId);

// ---- Painting -------------------------------------------------------------------------------

// A window's paint context for the length of a scope.
class PaintContext {
 public:
  PaintContext(UiPlatform& platform, WindowHandle window);
  ~PaintContext();
  PaintContext(const PaintContext&) = delete;
  PaintContext& operator=(const PaintContext&) = delete;

  DeviceContext Handle() const { return dc_; }
  bool DrawIcon(int x, int y, IconHandle icon);

 private:
  UiPlatform& platform_;
  WindowHandle window_;
  DeviceContext dc_;
};

}  // namespace quorvex::ui
