// UiPlatform: everything the dialog framework needs from a window system, as one interface.
//
// The framework (framework.h) and the dialog classes above it hold the behaviour; an
// implementation of this interface only creates real windows, reports the user's actions back as
// messages and performs the few drawing and window operations named here. The desktop program
// implements it on wxWidgets; the tests implement it with a recording fake, which is why every
// start-up service of the framework passes through here even where a window system has nothing
// to do for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/resources.h"
#include "app/ui_types.h"

namespace quorvex::ui {

class DialogEx;

// The control-class registration request of the start-up. Its layout is fixed: a size field that
// must hold sizeof(CommonControlsInit), then the set of classes.
struct CommonControlsInit {
  uint32_t size = 0;
  uint32_t classes = 0;
};
static_assert(sizeof(CommonControlsInit) == 8);

// All classes of the classic common controls.
inline constexpr uint32_t ICC_WIN95_CLASSES = 0xFF;

// How the framework's own controls draw themselves.
enum class VisualManager {
  NATIVE_THEME,  // in the theme of the desktop the program runs on
};

class UiPlatform {
 public:
  virtual ~UiPlatform() = default;

  // ---- Start-up services, in the order an application normally asks for them ----
  virtual bool InitCommonControls(const CommonControlsInit& init) = 0;
  // Registers the program with the session's restart support (flags as WinApp keeps them).
  virtual void RegisterRestart(uint32_t supportFlags) = 0;
  virtual void EnableControlContainer() = 0;
  virtual void AttachShellManager() = 0;
  virtual void DetachShellManager() = 0;
  virtual void SetVisualManager(VisualManager manager) = 0;
  // The key under which the program's profile settings would be kept.
  virtual void SetProfileKey(std::string_view key) = 0;
  // The framework's help command; a program without help content may do nothing.
  virtual void ShowHelp() = 0;
  // The application's own message loop, entered only when its start-up asks to keep running.
  // Returns the program's exit status.
  virtual int RunMessageLoop() = 0;

  // ---- Resources ----
  virtual const ResourceModule& Resources() = 0;
  // The icon of an icon resource, or IconHandle::NONE. Icons stay loaded as long as the platform.
  virtual IconHandle LoadIcon(uint16_t resourceId) = 0;

  // ---- Modal dialogs ----
  // Creates the dialog's window from its template, attaches it to `dialog`, sends WM_INITDIALOG,
  // and routes the user's actions as messages to dialog.WindowProc until the dialog calls
  // EndModal; then destroys the window and returns the value passed to EndModal.
  virtual MessageResult RunModal(DialogEx& dialog) = 0;
  virtual void EndModal(WindowHandle window, MessageResult result) = 0;

  // ---- Window operations ----
  virtual bool IsIconic(WindowHandle window) = 0;
  virtual Rect GetClientRect(WindowHandle window) = 0;
  virtual int GetSystemMetrics(int index) = 0;
  virtual DeviceContext BeginPaint(WindowHandle window) = 0;
  virtual void EndPaint(WindowHandle window, DeviceContext dc) = 0;
  virtual bool DrawIcon(DeviceContext dc, int x, int y, IconHandle icon) = 0;

  // ---- Default handling of messages that the framework leaves to the window system ----
  virtual void DefaultPaint(WindowHandle window) = 0;
  // Fills the area behind a minimised window's icon.
  virtual void EraseIconBackground(WindowHandle window, DeviceContext dc) = 0;
  // Sets the window's big or small icon and returns the previous one.
  virtual IconHandle SetWindowIcon(WindowHandle window, uintptr_t which, IconHandle icon) = 0;
  // Minimise, maximise, restore and any other system command the framework does not handle.
  virtual void DefaultSysCommand(WindowHandle window, uint32_t command) = 0;
};

}  // namespace quorvex::ui
