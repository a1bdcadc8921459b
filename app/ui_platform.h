// UiPlatform: what the dialog program's logic needs from a window system, as one interface.
//
// The application object and the main dialog (quorvex_app.h, quorvex_dlg.h) hold the behaviour;
// an implementation of this interface creates the real windows from the resources' templates,
// dispatches the user's actions to the main dialog's handlers and performs the few window and
// drawing operations named here. The desktop program implements it on wxWidgets and on the native
// Windows dialog manager; the tests implement it with a recording fake.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/resources.h"
#include "app/ui_types.h"

namespace quorvex {
class CQuorvexDlg;
}

namespace quorvex::ui {

// The control-class registration request of the start-up. Its layout is fixed: a size field that
// must hold sizeof(CommonControlsInit), then the set of classes.
struct CommonControlsInit {
  uint32_t size = 0;
  uint32_t classes = 0;
};
static_assert(sizeof(CommonControlsInit) == 8);

// All classes of the classic common controls.
inline constexpr uint32_t ICC_WIN95_CLASSES = 0xFF;

class UiPlatform {
 public:
  virtual ~UiPlatform() = default;

  // ---- Start-up ----
  virtual bool InitCommonControls(const CommonControlsInit& init) = 0;
  // Asks the session to restart the program after a crash or an update.
  virtual void RegisterRestart() = 0;

  // ---- Resources ----
  virtual const ResourceModule& Resources() = 0;
  // The icon of an icon resource, or IconHandle::NONE. Icons stay loaded as long as the platform.
  virtual IconHandle LoadIcon(uint16_t resourceId) = 0;

  // ---- Modal dialogs ----
  // Creates dialog 102's window, calls dialog.OnInitDialog with it, and dispatches the user's
  // actions to the dialog's handlers until OK or Cancel (Enter, Escape, the close box) ends it;
  // then destroys the window. Returns the id of the button that ended it, or -1.
  virtual DialogResult RunMainDialog(CQuorvexDlg& dialog) = 0;
  // Runs the About box (dialog 100), which has no handlers of its own: OK, Enter, Escape and the
  // close box end it. `over` is the window it is run from. Returns as RunMainDialog does.
  virtual DialogResult RunAboutBox(WindowHandle over) = 0;

  // ---- Window operations ----
  virtual bool HasSystemMenu(WindowHandle window) = 0;
  // Appends a string item or, with MF_SEPARATOR, a separator (id and text ignored) to the
  // window's system menu. Precondition: HasSystemMenu(window).
  virtual void AppendSystemMenu(WindowHandle window, uint32_t flags, uint32_t id,
                                std::string_view text) = 0;
  // Sets the window's big or small icon and returns the previous one.
  virtual IconHandle SetWindowIcon(WindowHandle window, uintptr_t which, IconHandle icon) = 0;
  virtual bool IsIconic(WindowHandle window) = 0;
  virtual Rect GetClientRect(WindowHandle window) = 0;
  virtual int GetSystemMetrics(int index) = 0;

  // ---- Painting: at most one paint context is open at a time ----
  virtual DeviceContext BeginPaint(WindowHandle window) = 0;
  virtual void EndPaint(WindowHandle window, DeviceContext dc) = 0;
  // Fills the area behind a minimised window's icon.
  virtual void EraseIconBackground(WindowHandle window, DeviceContext dc) = 0;
  virtual bool DrawIcon(DeviceContext dc, int x, int y, IconHandle icon) = 0;
};

}  // namespace quorvex::ui
