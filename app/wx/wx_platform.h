// WxPlatform: the dialog framework's window system on wxWidgets (GTK 3).
//
// A dialog template becomes a wxDialog whose controls sit at the template's positions, converted
// from dialog units with the base units of the dialog's font. Whatever the user does comes back
// to the framework as a message: a button press as WM_COMMAND, the close box as the Close system
// command, Enter, Escape and F1 through the dialog's key handling, and painting as WM_PAINT.
//
// The desktop has no window menu that a program can extend, so the system menu (with the About
// item) opens as the dialog's context menu: by the right mouse button, the Menu key, Shift+F10
// or Alt+Space.
#pragma once

#include <memory>
#include <vector>

#include "app/framework.h"

class wxIconBundle;

namespace quorvex {

class WxPlatform final : public ui::UiPlatform {
 public:
  WxPlatform();
  ~WxPlatform() override;

  bool InitCommonControls(const ui::CommonControlsInit& init) override;
  void RegisterRestart(uint32_t supportFlags) override;
  void EnableControlContainer() override;
  void AttachShellManager() override;
  void DetachShellManager() override;
  void SetVisualManager(ui::VisualManager manager) override;
  void SetProfileKey(std::string_view key) override;
  void ShowHelp() override;
  int RunMessageLoop() override;

  const ResourceModule& Resources() override;
  ui::IconHandle LoadIcon(uint16_t resourceId) override;
  // The icon bundle behind a handle, or nullptr.
  const wxIconBundle* IconBundle(ui::IconHandle icon) const;

  ui::MessageResult RunModal(ui::DialogEx& dialog) override;
  void EndModal(ui::WindowHandle window, ui::MessageResult result) override;

  bool IsIconic(ui::WindowHandle window) override;
  ui::Rect GetClientRect(ui::WindowHandle window) override;
  int GetSystemMetrics(int index) override;
  ui::DeviceContext BeginPaint(ui::WindowHandle window) override;
  void EndPaint(ui::WindowHandle window, ui::DeviceContext dc) override;
  bool DrawIcon(ui::DeviceContext dc, int x, int y, ui::IconHandle icon) override;

  void DefaultPaint(ui::WindowHandle window) override;
  void EraseIconBackground(ui::WindowHandle window, ui::DeviceContext dc) override;
  ui::IconHandle SetWindowIcon(ui::WindowHandle window, uintptr_t which,
                               ui::IconHandle icon) override;
  void DefaultSysCommand(ui::WindowHandle window, uint32_t command) override;

 private:
  // Loaded icons live as long as the platform; a handle is an index into this list plus one.
  std::vector<std::unique_ptr<wxIconBundle>> icons_;
};

}  // namespace quorvex
