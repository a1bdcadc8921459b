// WxPlatform: the dialog program's window system on wxWidgets (GTK 3).
//
// A dialog template becomes a wxDialog whose controls sit at the template's positions, converted
// from dialog units with the base units of the dialog's font. Each dialog's event table carries
// what the user does: OK and Cancel end it, Enter, Escape and the close box press the buttons the
// dialog manager's rules name (framework.h), and the main dialog's table sends "BtnZip",
// "BtnUnzip", painting and the system menu's choices to its handlers.
//
// The desktop has no window menu that a program can extend, so the system menu (with the About
// item) opens as the dialog's context menu: by the right mouse button, the Menu key, Shift+F10
// or Alt+Space.
#pragma once

#include <memory>
#include <vector>

#include "app/ui_platform.h"

class wxIconBundle;

namespace quorvex {

class WxPlatform final : public ui::UiPlatform {
 public:
  WxPlatform();
  ~WxPlatform() override;

  bool InitCommonControls(const ui::CommonControlsInit& init) override;
  void RegisterRestart() override;

  const ResourceModule& Resources() override;
  ui::IconHandle LoadIcon(uint16_t resourceId) override;
  // The icon bundle behind a handle, or nullptr.
  const wxIconBundle* IconBundle(ui::IconHandle icon) const;

  ui::DialogResult RunMainDialog(CQuorvexDlg& dialog) override;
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

 private:
  // Loaded icons live as long as the platform; a handle is an index into this list plus one.
  std::vector<std::unique_ptr<wxIconBundle>> icons_;
};

}  // namespace quorvex
