/*
 * Routes messages from a platform to dialogs and the application. A message enters
 * DialogEx::WindowProc, which tries the message maps through OnWndMsg and then DefWindowProc;
 * there, commands left over go to the current WinApp. Dialog keys and close requests are turned
 * into WM_COMMAND messages, so they reach the same handlers as a button click. RunApplication must
 * lend the WinApp its platform before anything calls WinApp::Platform(), and Attach must give a
 * dialog its window before EndDialog has an effect.
 */
#include "app/framework.h"

#include <cassert>
#include <new>

namespace quorvex::ui {
namespace {

// The one application object; set by its constructor before the program starts.
constinit WinApp* currentApp = nullptr;
// Set and cleared only by ShellManager's constructor and destructor, so it follows the object's
// lifetime.
constinit bool shellManagerExists = false;

// Texts of the window system's own system-menu items, in the resources' language.
constexpr std::string_view MINIMIZE_TEXT = "최소화(&N)";
constexpr std::string_view MAXIMIZE_TEXT = "최대화(&X)";
constexpr std::string_view CLOSE_TEXT = "닫기(&C)\tAlt+F4";

// For WM_COMMAND the id and the notification code must both match, so another notification from
// the same control is left for later entries.
bool Matches(const MessageMapEntry& entry, const Message& message) {
  if (entry.message != message.id) return false;
  if (message.id != WM_COMMAND) return true;
  return static_cast<int>(CommandId(message.wParam)) == entry.controlId &&
         NotifyCode(message.wParam) == entry.notifyCode;
}

}  // namespace

// ---- Menus ----------------------------------------------------------------------------------

void Menu::AppendMenu(uint32_t flags, uint32_t id, std::string_view text) {
  if (flags & MF_SEPARATOR) {
    items_.push_back({MF_SEPARATOR, 0, {}});
  } else {
    items_.push_back({flags, id, std::string(text)});
  }
}

// Built from the style alone: the main dialog has neither box, so its menu starts with just Close.
Menu DefaultSystemMenu(uint32_t windowStyle) {
  Menu menu;
  if (windowStyle & WS_MINIMIZEBOX) menu.AppendMenu(MF_STRING, SC_MINIMIZE, MINIMIZE_TEXT);
  if (windowStyle & WS_MAXIMIZEBOX) menu.AppendMenu(MF_STRING, SC_MAXIMIZE, MAXIMIZE_TEXT);
  menu.AppendMenu(MF_STRING, SC_CLOSE, CLOSE_TEXT);
  return menu;
}

// ---- Message maps ---------------------------------------------------------------------------

const MessageMap& CmdTarget::ClassMap() {
  static constexpr MessageMap map{};
  return map;
}

// An empty result means no entry matched, which differs from a handler that answered 0; WindowProc
// relies on this to choose the default handling.
std::optional<MessageResult> CmdTarget::OnWndMsg(const Message& message) {
  for (const MessageMap* map = &GetMessageMap(); map != nullptr;
       map = map->base != nullptr ? &map->base() : nullptr) {
    for (const MessageMapEntry& entry : map->entries) {
      if (Matches(entry, message)) return entry.handler(*this, message);
    }
  }
  return std::nullopt;
}

// ---- Application ----------------------------------------------------------------------------

WinApp::WinApp() {
  assert(currentApp == nullptr && "only one application object may exist");
  currentApp = this;
}

WinApp::~WinApp() {
  if (currentApp == this) currentApp = nullptr;
}

WinApp* WinApp::Current() {
  return currentApp;
}

bool WinApp::InitInstance() {
  if (restartManagerSupportFlags != 0) Platform().RegisterRestart(restartManagerSupportFlags);
  return true;
}

void WinApp::OnHelp() {
  Platform().ShowHelp();
}

void WinApp::EnableControlContainer() {
  Platform().EnableControlContainer();
}

void WinApp::SetDefaultVisualManager(VisualManager manager) {
  Platform().SetVisualManager(manager);
}

void WinApp::SetRegistryKey(std::string_view key) {
  registryKey = key;
  Platform().SetProfileKey(key);
}

int RunApplication(UiPlatform& platform) {
  WinApp* app = WinApp::Current();
  if (app == nullptr) return 1;  // a program without an application object has nothing to run
  // Platform() dereferences this pointer, so it must be set before InitInstance and is cleared
  // only once the loop has ended.
  app->platform_ = &platform;
  int status = app->InitInstance() ? platform.RunMessageLoop() : 0;
  app->mainWindow = nullptr;
  app->platform_ = nullptr;
  return status;
}

std::unique_ptr<ShellManager> ShellManager::Create(UiPlatform& platform) {
  if (shellManagerExists) return nullptr;
  // A failed allocation is not an error: the program goes on without shell services.
  return std::unique_ptr<ShellManager>(new (std::nothrow) ShellManager(platform));
}

ShellManager::ShellManager(UiPlatform& platform) : platform_(platform) {
  // Set in the constructor, so a failed allocation leaves the flag false and a later Create can
  // try again.
  shellManagerExists = true;
  platform_.AttachShellManager();
}

ShellManager::~ShellManager() {
  platform_.DetachShellManager();
  shellManagerExists = false;
}

// ---- Dialogs --------------------------------------------------------------------------------

DialogEx::DialogEx(UiPlatform& platform, uint16_t templateId, DialogEx* parent)
    : platform_(platform),
      templateId_(templateId),
      template_(FindDialog(platform.Resources(), templateId)),
      parent_(parent) {}

DialogEx::~DialogEx() = default;

const MessageMap& DialogEx::ClassMap() {
  static constexpr MessageMapEntry entries[] = {
      OnCommand<&DialogEx::OnOK>(IDOK),
      OnCommand<&DialogEx::OnCancel>(IDCANCEL),
  };
  static constexpr MessageMap map{&CmdTarget::ClassMap, entries};
  return map;
}

MessageResult DialogEx::DoModal() {
  return platform_.RunModal(*this);
}

void DialogEx::EndDialog(MessageResult result) {
  // Does nothing before Attach or after Detach, when there is no window.
  if (window_ != WindowHandle::NONE) platform_.EndModal(window_, result);
}

MessageResult DialogEx::WindowProc(const Message& message) {
  if (std::optional<MessageResult> handled = OnWndMsg(message)) return *handled;
  return DefWindowProc(message);
}

MessageResult DialogEx::SendMessage(MessageId id, uintptr_t wParam, intptr_t lParam) {
  return WindowProc({id, wParam, lParam});
}

void DialogEx::HandleDialogKey(DialogKey key, int focusedControlId) {
  switch (key) {
    case DialogKey::ENTER: {
      // A focused push button stands in for the default button while it has the focus.
      int id = template_ != nullptr ? DefaultButtonId(*template_) : IDOK;
      // Controls without an id of their own share ID_NONE with the no-focus case; IsPushButton
      // keeps such texts and icons from matching. With the focus on BtnZip, Enter sends
      // IDC_BTN_ZIP; with no focus it sends the default button's id.
      if (template_ != nullptr) {
        for (const ControlTemplate& control : template_->controls) {
          if (control.id == focusedControlId && IsPushButton(control)) id = control.id;
        }
      }
      // Sent as a command instead of calling OnOK, so that a derived map can take it first.
      SendMessage(WM_COMMAND, MakeCommandParam(static_cast<uint16_t>(id), BN_CLICKED));
      break;
    }
    case DialogKey::ESCAPE:
      SendMessage(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED));
      break;
    case DialogKey::HELP:
      SendMessage(WM_COMMAND, MakeCommandParam(ID_HELP, 0));
      break;
  }
}

Menu* DialogEx::GetSystemMenu(bool revert) {
  // Attach fills systemMenu_ only when template_ is set, so past this check template_ can be
  // dereferenced.
  if (!systemMenu_) return nullptr;
  if (revert) {
    systemMenu_ = DefaultSystemMenu(template_->style);
    return nullptr;
  }
  return &*systemMenu_;
}

// Must run before WM_INITDIALOG arrives, or a handler that extends the system menu finds none.
void DialogEx::Attach(WindowHandle window) {
  window_ = window;
  if (template_ != nullptr && (template_->style & WS_SYSMENU)) {
    systemMenu_ = DefaultSystemMenu(template_->style);
  }
}

// Drops the menu with the window, so items added for one window do not reappear in the next.
void DialogEx::Detach() {
  window_ = WindowHandle::NONE;
  systemMenu_.reset();
}

void DialogEx::SetIcon(IconHandle icon, bool big) {
  SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, static_cast<intptr_t>(icon));
}

bool DialogEx::IsIconic() const {
  return platform_.IsIconic(window_);
}

Rect DialogEx::GetClientRect() const {
  return platform_.GetClientRect(window_);
}

bool DialogEx::OnInitDialog() {
  return true;
}

void DialogEx::OnOK() {
  EndDialog(IDOK);
}

void DialogEx::OnCancel() {
  EndDialog(IDCANCEL);
}

void DialogEx::OnSysCommand(uint32_t id, intptr_t position) {
  // Goes straight to DefWindowProc: SendMessage would run the maps again and call the derived
  // handler that passed the message on, without end.
  DefWindowProc({WM_SYSCOMMAND, id, position});
}

void DialogEx::OnPaint() {
  DefWindowProc({WM_PAINT, 0, 0});
}

MessageResult DialogEx::DefWindowProc(const Message& message) {
  switch (message.id) {
    case WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case WM_COMMAND:
      // Commands no dialog entry takes go on to the application.
      if (WinApp* app = WinApp::Current()) {
        if (std::optional<MessageResult> handled = app->OnWndMsg(message)) return *handled;
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off before the comparison. Close then travels through
      // WM_CLOSE, WM_COMMAND with IDCANCEL, OnCancel and EndDialog.
      if ((message.wParam & SYSCOMMAND_ID_MASK) == SC_CLOSE) {
        SendMessage(WM_CLOSE);
      } else {
        platform_.DefaultSysCommand(window_, static_cast<uint32_t>(message.wParam));
      }
      return 0;
    case WM_CLOSE:
      // A dialog closes as if Cancel were pressed.
      SendMessage(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED));
      return 0;
    case WM_PAINT:
      platform_.DefaultPaint(window_);
      return 0;
    case WM_ICONERASEBKGND:
      platform_.EraseIconBackground(window_, static_cast<DeviceContext>(message.wParam));
      return 1;
    case WM_SETICON:
      return static_cast<MessageResult>(platform_.SetWindowIcon(
          window_, message.wParam, static_cast<IconHandle>(message.lParam)));
    default:
      // WM_QUERYDRAGICON included: by default a window has no drag icon of its own.
      return 0;
  }
}

// Painting begins on construction and ends on destruction, so an early return cannot leave it
// open; the dialog must outlive this object and keep its window until then.
PaintContext::PaintContext(DialogEx& dialog)
    : dialog_(dialog), dc_(dialog.Platform().BeginPaint(dialog.Window())) {}

PaintContext::~PaintContext() {
  dialog_.Platform().EndPaint(dialog_.Window(), dc_);
}

bool PaintContext::DrawIcon(int x, int y, IconHandle icon) {
  return dialog_.Platform().DrawIcon(dc_, x, y, icon);
}

}  // namespace quorvex::ui
