// The Win32 side of window_system.h. Only this file of the dialog program includes <windows.h>.
#include "app/win32/window_system.h"

#include <windows.h>
// The common controls' declarations need <windows.h> before them.
#include <commctrl.h>

#include <string>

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

// The messages the framework's message maps and default handling deal with; every other one
// takes the dialog manager's default path directly.
bool FrameworkMessage(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_CLOSE:
    case WM_PAINT:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // lParam is the host pointer RunDialog passed to DialogBoxParamW. It is stored in the window
  // first, so later messages can find it, and Created runs before the host sees WM_INITDIALOG as a
  // message.
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    reinterpret_cast<DialogHost*>(lParam)->Created(reinterpret_cast<Handle>(window));
  }
  auto* host = reinterpret_cast<DialogHost*>(::GetWindowLongPtrW(window, DWLP_USER));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, while the slot is still zero.
  if (host == nullptr) return FALSE;
  // The window's last message. Clearing the slot ends the link to the host, which need not outlive
  // RunDialog.
  if (message == WM_NCDESTROY) {
    host->Destroyed();
    ::SetWindowLongPtrW(window, DWLP_USER, 0);
    return FALSE;
  }
  if (!FrameworkMessage(message)) return FALSE;
  bool useDefault = false;
  const intptr_t answer = host->Message(message, wParam, lParam, useDefault);
  // FALSE makes the dialog manager process the message itself, with its original parameters.
  if (useDefault) return FALSE;
  // WM_INITDIALOG and WM_QUERYDRAGICON return their answer directly; the others report that the
  // message was handled.
  if (message == WM_INITDIALOG || message == WM_QUERYDRAGICON) return answer;
  return TRUE;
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

intptr_t RunDialog(uint16_t templateId, Handle parent, DialogHost& host) {
  // Blocks until the dialog ends, so the host's address stays valid for every message.
  return ::DialogBoxParamW(resourceModule, MAKEINTRESOURCEW(templateId), Window(parent),
                           &DialogProcedure, reinterpret_cast<LPARAM>(&host));
}

void EndDialog(Handle window, intptr_t result) {
  ::EndDialog(Window(window), result);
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
