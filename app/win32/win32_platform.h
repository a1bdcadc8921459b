// Win32Platform: the dialog program on the native Windows dialog manager.
//
// Dialogs are the resource script's templates, run by DialogBoxParamW. The main dialog's dialog
// procedure (window_system.cpp) carries its messages to the main dialog's handlers; everything
// they leave, and everything the About box does, is the dialog manager's own handling, OK and
// Cancel, Enter, Escape and the close box included.
#pragma once

#include "app/ui_platform.h"

namespace quorvex {

class Win32Platform final : public ui::UiPlatform {
 public:
  // `instance` is the module holding the resources (the program's own).
  explicit Win32Platform(uintptr_t instance);
  ~Win32Platform() override;

  bool InitCommonControls(const ui::CommonControlsInit& init) override;
  void RegisterRestart() override;

  const ResourceModule& Resources() override;
  ui::IconHandle LoadIcon(uint16_t resourceId) override;

  ui::DialogResult RunMainDialog(CQuorvexDlg& dialog) override;
  // The About box runs without an owner, whatever window it is run from.
  ui::DialogResult RunAboutBox(ui::WindowHandle over) override;

  bool HasSystemMenu(ui::WindowHandle window) override;
  void AppendSystemMenu(ui::WindowHandle window, uint32_t flags, uint32_t id,
                        std::string_view text) override;
  ui::IconHandle SetWindowIcon(ui::WindowHandle window, uintptr_t which,
                               ui::IconHandle icon) override;
  bool IsIconic(ui::WindowHandle window) override;
  ui::Rect GetClientRect(ui::WindowHandle window) override;
  int GetSystemMetrics(int index) override;

  ui::DeviceContext BeginPaint(ui::WindowHandle window) override;
  void EndPaint(ui::WindowHandle window, ui::DeviceContext dc) override;
  void EraseIconBackground(ui::WindowHandle window, ui::DeviceContext dc) override;
  bool DrawIcon(ui::DeviceContext dc, int x, int y, ui::IconHandle icon) override;
};

}  // namespace quorvex
