#include "app/win32/win32_platform.h"

#include <algorithm>

#include "app/win32/window_system.h"

namespace quorvex {

using namespace ui;

namespace {

win32ui::Handle Raw(WindowHandle window) {
  return static_cast<win32ui::Handle>(window);
}

// Copies the items the framework appended to its model of the system menu (those beyond the
// window's default items) into the real system menu.
void MirrorSystemMenu(DialogEx& dialog) {
  const Menu* model = dialog.GetSystemMenu(false);
  if (model == nullptr || dialog.Template() == nullptr) return;
  const size_t defaults = DefaultSystemMenu(dialog.Template()->style).Items().size();
  const auto items = model->Items();
  for (size_t i = defaults; i < items.size(); ++i) {
    if (items[i].flags & MF_SEPARATOR) {
      win32ui::AppendSystemMenuSeparator(Raw(dialog.Window()));
    } else {
      win32ui::AppendSystemMenuItem(Raw(dialog.Window()), items[i].id, items[i].text);
    }
  }
}

}  // namespace

// One dialog while it runs modally: the bridge between its dialog procedure and its WindowProc.
class Win32Platform::ModalHost final : public win32ui::DialogHost {
 public:
  explicit ModalHost(DialogEx& dialog) : dialog_(dialog) {}

  void Created(win32ui::Handle window) override {
    dialog_.Attach(static_cast<WindowHandle>(window));
  }
  void Destroyed() override { dialog_.Detach(); }

  intptr_t Message(uint32_t id, uintptr_t wParam, intptr_t lParam, bool& useDefault) override {
    // Messages can nest (a handler that runs another dialog), so the flag is saved around each.
    const bool outer = wantDefault_;
    wantDefault_ = false;
    const MessageResult answer = dialog_.WindowProc({id, wParam, lParam});
    if (id == WM_INITDIALOG) MirrorSystemMenu(dialog_);
    useDefault = wantDefault_;
    wantDefault_ = outer;
    return answer;
  }

  DialogEx& Dialog() const { return dialog_; }
  void WantDefault() { wantDefault_ = true; }

 private:
  DialogEx& dialog_;
  bool wantDefault_ = false;
};

Win32Platform::Win32Platform(uintptr_t instance) {
  win32ui::SetResourceModule(instance);
}

Win32Platform::~Win32Platform() = default;

bool Win32Platform::InitCommonControls(const CommonControlsInit& init) {
  return win32ui::InitCommonControls(init.size, init.classes);
}

void Win32Platform::RegisterRestart(uint32_t supportFlags) {
  if (supportFlags & RESTART_MANAGER_SUPPORT_RESTART) win32ui::RegisterRestart();
}

// Without the original framework there is no control-hosting manager, no shell manager and no
// visual manager to install: the manifest's common controls already draw in the system theme.
void Win32Platform::EnableControlContainer() {}
void Win32Platform::AttachShellManager() {}
void Win32Platform::DetachShellManager() {}
void Win32Platform::SetVisualManager(VisualManager) {}
// The program keeps no profile settings, so the key names nothing to open.
void Win32Platform::SetProfileKey(std::string_view) {}
// The program ships no help content.
void Win32Platform::ShowHelp() {}
// The application's start-up runs the main dialog itself and answers false, so the framework
// never asks for a loop of its own; modal dialogs run theirs.
int Win32Platform::RunMessageLoop() {
  return 0;
}

const ResourceModule& Win32Platform::Resources() {
  return QuorvexResources();
}

IconHandle Win32Platform::LoadIcon(uint16_t resourceId) {
  return static_cast<IconHandle>(win32ui::LoadIconResource(resourceId));
}

MessageResult Win32Platform::RunModal(DialogEx& dialog) {
  ModalHost host(dialog);
  running_.push_back(&host);
  const win32ui::Handle parent =
      dialog.Parent() != nullptr ? Raw(dialog.Parent()->Window()) : win32ui::Handle{0};
  const MessageResult result = win32ui::RunDialog(dialog.TemplateId(), parent, host);
  running_.pop_back();
  return result;
}

void Win32Platform::EndModal(WindowHandle window, MessageResult result) {
  win32ui::EndDialog(Raw(window), result);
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

bool Win32Platform::DrawIcon(DeviceContext dc, int x, int y, IconHandle icon) {
  return win32ui::DrawIcon(static_cast<win32ui::Handle>(dc), x, y,
                           static_cast<win32ui::Handle>(icon));
}

void Win32Platform::DefaultPaint(WindowHandle window) {
  WantDefault(window);
}

void Win32Platform::EraseIconBackground(WindowHandle window, DeviceContext dc) {
  win32ui::EraseIconBackground(Raw(window), static_cast<win32ui::Handle>(dc));
}

IconHandle Win32Platform::SetWindowIcon(WindowHandle window, uintptr_t which, IconHandle icon) {
  return static_cast<IconHandle>(
      win32ui::SetWindowIcon(Raw(window), which, static_cast<win32ui::Handle>(icon)));
}

// The dialog manager's own handling gets the command with its original position parameter, which
// the keyboard's system menu (Alt+Space) needs.
void Win32Platform::DefaultSysCommand(WindowHandle window, uint32_t) {
  WantDefault(window);
}

void Win32Platform::WantDefault(WindowHandle window) {
  auto it = std::find_if(running_.rbegin(), running_.rend(),
                         [window](ModalHost* host) { return host->Dialog().Window() == window; });
  if (it != running_.rend()) (*it)->WantDefault();
}

}  // namespace quorvex
