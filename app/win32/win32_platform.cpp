#include "app/win32/win32_platform.h"

#include "app/quorvex_dlg.h"
#include "app/win32/window_system.h"

namespace quorvex {

using namespace ui;

namespace {

win32ui::Handle Raw(WindowHandle window) {
  return static_cast<win32ui::Handle>(window);
}

// The main dialog's handlers in the plain types of its dialog procedure.
class MainDialogBridge final : public win32ui::MainDialogHandlers {
 public:
  explicit MainDialogBridge(CQuorvexDlg& dialog) : dialog_(dialog) {}

  void InitDialog(win32ui::Handle window) override {
    dialog_.OnInitDialog(static_cast<WindowHandle>(window));
  }
  bool SysCommand(uint32_t id) override { return dialog_.OnSysCommand(id); }
  bool Paint() override { return dialog_.OnPaint(); }
  win32ui::Handle DragIcon() override {
    return static_cast<win32ui::Handle>(dialog_.OnQueryDragIcon());
  }
  void Zip() override { dialog_.OnBtnZipClicked(); }
  void Unzip() override { dialog_.OnBtnUnzipClicked(); }

 private:
  CQuorvexDlg& dialog_;
};

}  // namespace

Win32Platform::Win32Platform(uintptr_t instance) {
  win32ui::SetResourceModule(instance);
}

Win32Platform::~Win32Platform() = default;

bool Win32Platform::InitCommonControls(const CommonControlsInit& init) {
  return win32ui::InitCommonControls(init.size, init.classes);
}

void Win32Platform::RegisterRestart() {
  win32ui::RegisterRestart();
}

const ResourceModule& Win32Platform::Resources() {
  return QuorvexResources();
}

IconHandle Win32Platform::LoadIcon(uint16_t resourceId) {
  return static_cast<IconHandle>(win32ui::LoadIconResource(resourceId));
}

DialogResult Win32Platform::RunMainDialog(CQuorvexDlg& dialog) {
  MainDialogBridge handlers(dialog);
  return win32ui::RunMainDialog(handlers);
}

DialogResult Win32Platform::RunAboutBox(WindowHandle) {
  return win32ui::RunAboutBox();
}

bool Win32Platform::HasSystemMenu(WindowHandle window) {
  return win32ui::HasSystemMenu(Raw(window));
}

void Win32Platform::AppendSystemMenu(WindowHandle window, uint32_t flags, uint32_t id,
                                     std::string_view text) {
  if (flags & MF_SEPARATOR) {
    win32ui::AppendSystemMenuSeparator(Raw(window));
  } else {
    win32ui::AppendSystemMenuItem(Raw(window), id, text);
  }
}

IconHandle Win32Platform::SetWindowIcon(WindowHandle window, uintptr_t which, IconHandle icon) {
  return static_cast<IconHandle>(
      win32ui::SetWindowIcon(Raw(window), which, static_cast<win32ui::Handle>(icon)));
}

bool Win32Platform::IsIconic(WindowHandle window) {
  return win32ui::IsIconic(Raw(window));
}

Rect Win32Platform::GetClientRect(WindowHandle window) {
  const win32ui::ClientRect rect = win32ui::GetClientRect(Raw(window));
  return {rect.left, rect.top, rect.right, rect.bottom};
}

int Win32Platform::GetSystemMetrics(int index) {
  return win32ui::GetSystemMetrics(index);
}

DeviceContext Win32Platform::BeginPaint(WindowHandle window) {
  return static_cast<DeviceContext>(win32ui::BeginPaint(Raw(window)));
}

void Win32Platform::EndPaint(WindowHandle window, DeviceContext) {
  win32ui::EndPaint(Raw(window));
}

void Win32Platform::EraseIconBackground(WindowHandle window, DeviceContext dc) {
  win32ui::EraseIconBackground(Raw(window), static_cast<win32ui::Handle>(dc));
}

bool Win32Platform::DrawIcon(DeviceContext dc, int x, int y, IconHandle icon) {
  return win32ui::DrawIcon(static_cast<win32ui::Handle>(dc), x, y,
                           static_cast<win32ui::Handle>(icon));
}

}  // namespace quorvex
