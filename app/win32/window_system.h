// The Win32 user-interface calls the native dialog program needs, in plain types.
//
// <windows.h> turns many names of the framework (IDOK, WM_PAINT, SendMessage, LoadIcon,
// AppendMenu, ...) into macros, so the two never meet in one file: window_system.cpp includes
// <windows.h> and nothing of the framework; win32_platform.cpp includes the framework and this
// header. Handles travel as uintptr_t, message numbers and styles are the system's own values
// (the framework's ui_types.h carries the same numbers).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvex::win32ui {

using Handle = uintptr_t;

// What a dialog procedure asks of its host for one message.
class DialogHost {
 public:
  // The dialog's window exists; WM_INITDIALOG follows.
  virtual void Created(Handle window) = 0;
  // The window is being destroyed.
  virtual void Destroyed() = 0;
  // One message the framework handles. Returns the dialog procedure's answer; sets
  // `useDefault` when the system's default handling should take the message instead.
  virtual intptr_t Message(uint32_t id, uintptr_t wParam, intptr_t lParam, bool& useDefault) = 0;

 protected:
  ~DialogHost() = default;
};

// The program's own module, and the module the dialogs, strings and icons are loaded from.
Handle ProgramModule();
void SetResourceModule(Handle instance);

// Runs dialog template `templateId` of the resources modally (DialogBoxParamW), sending the
// messages the framework handles to `host`. Returns the value given to EndDialog, or -1.
intptr_t RunDialog(uint16_t templateId, Handle parent, DialogHost& host);
void EndDialog(Handle window, intptr_t result);

bool InitCommonControls(uint32_t size, uint32_t classes);
// Registers the program for restart after a crash or an update.
void RegisterRestart();
Handle LoadIconResource(uint16_t resourceId);

// The system menu: appends a separator or a string item (UTF-8 text).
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
