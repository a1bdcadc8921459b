// The Win32 side of window_system.h. Only this file of the dialog program includes <windows.h>.
#include "app/win32/window_system.h"

#include <windows.h>
// The common controls' declarations need <windows.h> before them.
#include <commctrl.h>

#include <string>

#include "app/win32/resource_ids.h"

namespace quorvex::win32ui {
namespace {

// Stays null until SetResourceModule runs, so that call must come before RunDialog or
// LoadIconResource, which both look up their templates and icons here.
HINSTANCE resourceModule = nullptr;
// BeginPaint fills this and EndPaint hands the same record back to the system; a second BeginPaint
// in between would overwrite the first one's state.
PAINTSTRUCT openPaint{};

HWND Window(Handle window) {
  return reinterpret_cast<HWND>(window);
}

// The dialog manager presses OK for Enter (or the focused push button) and Cancel for Escape and
// the close box; both buttons end the dialog with their own id.
bool EndsOnButton(HWND window, WPARAM wParam) {
  const WORD id = LOWORD(wParam);
  if (HIWORD(wParam) != BN_CLICKED || (id != IDOK && id != IDCANCEL)) return false;
  ::EndDialog(window, id);
  return true;
}

INT_PTR CALLBACK MainDialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) ::SetWindowLongPtrW(window, DWLP_USER, lParam);
  auto* handlers = reinterpret_cast<MainDialogHandlers*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (handlers == nullptr) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      handlers->InitDialog(reinterpret_cast<Handle>(window));
      return TRUE;  // the dialog manager focuses the first tab stop
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_BTN_ZIP) {
        handlers->Zip();
        return TRUE;
      }
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_BTN_UNZIP) {
        handlers->Unzip();
        return TRUE;
      }
      return EndsOnButton(window, wParam);
    // FALSE hands the message, with its original parameters, to the dialog manager: the keyboard's
    // system menu (Alt+Space) needs the system command's position.
    case WM_SYSCOMMAND:
      return handlers->SysCommand(static_cast<uint32_t>(wParam));
    case WM_PAINT:
      return handlers->Paint();
    case WM_QUERYDRAGICON:
      // One of the messages whose answer a dialog procedure returns directly.
      return static_cast<INT_PTR>(handlers->DragIcon());
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, DWLP_USER, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK AboutBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND) return EndsOnButton(window, wParam);
  return FALSE;
}

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted: one Hangul
  // syllable, three bytes in UTF-8, gives size 1.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

}  // namespace

Handle ProgramModule() {
  return reinterpret_cast<Handle>(::GetModuleHandleW(nullptr));
}

void SetResourceModule(Handle instance) {
  resourceModule = reinterpret_cast<HINSTANCE>(instance);
}

intptr_t RunMainDialog(MainDialogHandlers& handlers) {
  return ::DialogBoxParamW(resourceModule, MAKEINTRESOURCEW(IDD_QUORVEX_DIALOG), nullptr,
                           &MainDialogProcedure, reinterpret_cast<LPARAM>(&handlers));
}

intptr_t RunAboutBox() {
  return ::DialogBoxParamW(resourceModule, MAKEINTRESOURCEW(IDD_ABOUTBOX), nullptr,
                           &AboutBoxProcedure, 0);
}

bool InitCommonControls(uint32_t size, uint32_t classes) {
  INITCOMMONCONTROLSEX init;
  init.dwSize = size;
  init.dwICC = classes;
  return ::InitCommonControlsEx(&init) != FALSE;
}

void RegisterRestart() {
  ::RegisterApplicationRestart(nullptr, 0);
}

Handle LoadIconResource(uint16_t resourceId) {
  return reinterpret_cast<Handle>(::LoadIconW(resourceModule, MAKEINTRESOURCEW(resourceId)));
}

bool HasSystemMenu(Handle window) {
  return ::GetSystemMenu(Window(window), FALSE) != nullptr;
}

void AppendSystemMenuSeparator(Handle window) {
  // FALSE asks for the window's own modifiable copy of the menu; a window without a system menu
  // gives null and nothing is appended.
  if (HMENU menu = ::GetSystemMenu(Window(window), FALSE)) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  }
}

void AppendSystemMenuItem(Handle window, uint32_t id, std::string_view text) {
  if (HMENU menu = ::GetSystemMenu(Window(window), FALSE)) {
    ::AppendMenuW(menu, MF_STRING, id, Wide(text).c_str());
  }
}

bool IsIconic(Handle window) {
  return ::IsIconic(Window(window)) != FALSE;
}

ClientRect GetClientRect(Handle window) {
  // Zeroed first, so a failed call yields an empty rectangle.
  RECT rect{};
  ::GetClientRect(Window(window), &rect);
  return {rect.left, rect.top, rect.right, rect.bottom};
}

int GetSystemMetrics(int index) {
  return ::GetSystemMetrics(index);
}

Handle BeginPaint(Handle window) {
  return reinterpret_cast<Handle>(::BeginPaint(Window(window), &openPaint));
}

void EndPaint(Handle window) {
  ::EndPaint(Window(window), &openPaint);
}

bool DrawIcon(Handle dc, int x, int y, Handle icon) {
  return ::DrawIcon(reinterpret_cast<HDC>(dc), x, y, reinterpret_cast<HICON>(icon)) != FALSE;
}

void EraseIconBackground(Handle window, Handle dc) {
  ::DefWindowProcW(Window(window), WM_ICONERASEBKGND, static_cast<WPARAM>(dc), 0);
}

Handle SetWindowIcon(Handle window, uintptr_t which, Handle icon) {
  // WM_SETICON is not a FrameworkMessage, so this send passes through DialogProcedure to the
  // default handling without re-entering the host.
  return static_cast<Handle>(
      ::SendMessageW(Window(window), WM_SETICON, which, static_cast<LPARAM>(icon)));
}

}  // namespace quorvex::win32ui
