// The Win32 user-interface calls the native dialog program needs, in plain types.
//
// <windows.h> turns many names of the display-free logic (IDOK, IDD_ABOUTBOX, LoadIcon,
// AppendMenu, ...) into macros, so the two never meet in one file: window_system.cpp includes
// <windows.h> and the resource script's ids, and nothing of the logic; win32_platform.cpp includes
// the logic and this header. Handles travel as uintptr_t; ids, styles and system commands are the
// system's own values (the logic's ui_types.h and resources.h carry the same numbers).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvex::win32ui {

using Handle = uintptr_t;

// The main dialog's handlers as its dialog procedure calls them.
class MainDialogHandlers {
 public:
  // WM_INITDIALOG: the window exists.
  virtual void InitDialog(Handle window) = 0;
  // WM_SYSCOMMAND; false leaves the command to the dialog manager's default handling.
  virtual bool SysCommand(uint32_t id) = 0;
  // WM_PAINT; false leaves the painting to the dialog manager.
  virtual bool Paint() = 0;
  // WM_QUERYDRAGICON.
  virtual Handle DragIcon() = 0;
  // BN_CLICKED from "BtnZip" and "BtnUnzip".
  virtual void Zip() = 0;
  virtual void Unzip() = 0;

 protected:
  ~MainDialogHandlers() = default;
};

// The program's own module, and the module the dialogs, strings and icons are loaded from.
Handle ProgramModule();
void SetResourceModule(Handle instance);

// Runs the main dialog (template 102 of the resources) modally with `handlers` on its messages;
// OK and Cancel (Enter, Escape, the close box) end it. Returns the id of the button that ended it,
// or -1.
intptr_t RunMainDialog(MainDialogHandlers& handlers);
// Runs the About box (template 100) modally, without an owner; OK, Enter, Escape and the close
// box end it. Returns as RunMainDialog does.
intptr_t RunAboutBox();

bool InitCommonControls(uint32_t size, uint32_t classes);
// Registers the program for restart after a crash or an update.
void RegisterRestart();
Handle LoadIconResource(uint16_t resourceId);

// The system menu: whether the window has one; appends a separator or a string item (UTF-8 text).
bool HasSystemMenu(Handle window);
void AppendSystemMenuSeparator(Handle window);
void AppendSystemMenuItem(Handle window, uint32_t id, std::string_view text);

bool IsIconic(Handle window);
struct ClientRect {
  int left, top, right, bottom;
};
ClientRect GetClientRect(Handle window);
int GetSystemMetrics(int index);
// A paint context; at most one is open at a time.
Handle BeginPaint(Handle window);
void EndPaint(Handle window);
bool DrawIcon(Handle dc, int x, int y, Handle icon);
void EraseIconBackground(Handle window, Handle dc);
Handle SetWindowIcon(Handle window, uintptr_t which, Handle icon);

}  // namespace quorvex::win32ui
