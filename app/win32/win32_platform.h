// Win32Platform: the dialog framework on the native Windows dialog manager.
//
// Dialogs are the resource script's templates, run by DialogBoxParamW; the messages the
// framework's maps deal with (initialisation, commands, system commands, close, paint, drag icon)
// go to the dialog's WindowProc, and whatever the framework hands back to "the default" returns
// to the dialog manager with the message's original parameters. The framework's model of the
// system menu is mirrored into the real one after initialisation.
#pragma once

#include <vector>

#include "app/framework.h"

namespace quorvex {

class Win32Platform final : public ui::UiPlatform {
 public:
  // `instance` is the module holding the resources (the program's own).
  explicit Win32Platform(uintptr_t instance);
  ~Win32Platform() override;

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

  class ModalHost;

 private:
  // Marks the message now being handled by `window`'s dialog for the dialog manager's default.
  void WantDefault(ui::WindowHandle window);

  std::vector<ModalHost*> running_;  // innermost last
};

}  // namespace quorvex
