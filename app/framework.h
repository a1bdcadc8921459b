// A small application framework for dialog-based programs: the application object, modal
// dialogs with message maps, the system menu and the shell manager.
//
// It keeps the behaviour of a desktop dialog framework that the shell depends on, and nothing
// else:
//   - Exactly one WinApp exists; RunApplication calls its InitInstance, and a false result ends
//     the program without a message loop.
//   - A message goes through the message maps, most derived class first and entries in order; the
//     first entry that matches handles it. Anything no entry takes gets the default handling of a
//     dialog (DialogEx::DefWindowProc), and commands that no dialog entry takes are offered to the
//     application's map.
//   - A dialog ends through EndDialog: OK (id 1) and Enter on it end with IDOK; Cancel (id 2),
//     Escape, the close box and the system menu's Close end with IDCANCEL.
// Real windows are the business of a UiPlatform; this code never touches a display, so tests
// drive it with a fake platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/resources.h"
#include "app/ui_platform.h"
#include "app/ui_types.h"

namespace quorvex::ui {

// ---- Menus ----------------------------------------------------------------------------------

struct MenuItem {
  uint32_t flags = MF_STRING;
  uint32_t id = 0;
  std::string text;  // may hold a '&' mnemonic and a '\t' before an accelerator
};

class Menu {
 public:
  // Appends a string item or, with MF_SEPARATOR, a separator (id and text ignored).
  void AppendMenu(uint32_t flags, uint32_t id, std::string_view text);
  std::span<const MenuItem> Items() const { return items_; }

 private:
  std::vector<MenuItem> items_;
};

// The system menu a window of this style starts with: Minimise and Maximise where the frame has
// those boxes, then Close.
Menu DefaultSystemMenu(uint32_t windowStyle);

// ---- Message maps ---------------------------------------------------------------------------

class CmdTarget;

using MessageHandler = MessageResult (*)(CmdTarget& target, const Message& message);

struct MessageMapEntry {
  MessageId message = 0;
  uint16_t notifyCode = 0;  // WM_COMMAND only
  int controlId = 0;        // WM_COMMAND only
  MessageHandler handler = nullptr;
};

// One class's entries and the way to its base class's map (nullptr at the root).
struct MessageMap {
  const MessageMap& (*base)() = nullptr;
  std::span<const MessageMapEntry> entries;
};

namespace detail {

template <class F>
struct MemberHandler;
template <class C, class R, class... Args>
struct MemberHandler<R (C::*)(Args...)> {
  using Class = C;
  using Result = R;
};

// Calls a member handler with the arguments its signature asks for: none, or (wParam as the
// 32-bit id, lParam) for system commands. A void handler answers 0.
template <auto Handler>
MessageResult Invoke(CmdTarget& target, const Message& message) {
  using Traits = MemberHandler<decltype(Handler)>;
  auto& self = static_cast<typename Traits::Class&>(target);
  if constexpr (std::is_invocable_v<decltype(Handler), typename Traits::Class&>) {
    if constexpr (std::is_void_v<typename Traits::Result>) {
      (self.*Handler)();
      return 0;
    } else {
      return static_cast<MessageResult>((self.*Handler)());
    }
  } else {
    (self.*Handler)(static_cast<uint32_t>(message.wParam), message.lParam);
    return 0;
  }
}

}  // namespace detail

// A map entry for a window message.
template <auto Handler>
constexpr MessageMapEntry OnMessage(MessageId message) {
  return {message, 0, 0, &detail::Invoke<Handler>};
}

// A map entry for WM_COMMAND from one control or command id with one notification code.
template <auto Handler>
constexpr MessageMapEntry OnCommand(int controlId, uint16_t notifyCode = BN_CLICKED) {
  return {WM_COMMAND, notifyCode, controlId, &detail::Invoke<Handler>};
}

class CmdTarget {
 public:
  virtual ~CmdTarget() = default;

  // This class's own map (empty) and the map of the object's dynamic class.
  static const MessageMap& ClassMap();
  virtual const MessageMap& GetMessageMap() const { return ClassMap(); }

  // Runs the first handler along the map chain that matches the message, if any.
  std::optional<MessageResult> OnWndMsg(const Message& message);
};

// ---- Application ----------------------------------------------------------------------------

// WinApp::restartManagerSupportFlags: restart the program after a crash or an update.
inline constexpr uint32_t RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class DialogEx;

class WinApp : public CmdTarget {
 public:
  // Registers this object as the program's one application. Precondition: no other exists.
  WinApp();
  ~WinApp() override;
  WinApp(const WinApp&) = delete;
  WinApp& operator=(const WinApp&) = delete;

  // The application object, or nullptr before it is constructed.
  static WinApp* Current();

  // The program's start-up. The base registers restart support when flags are set and answers
  // true. An application that answers false ends the program when this returns.
  virtual bool InitInstance();

  // The framework's help command.
  void OnHelp();

  UiPlatform& Platform() const { return *platform_; }

  uint32_t restartManagerSupportFlags = 0;
  DialogEx* mainWindow = nullptr;
  std::string registryKey;

 protected:
  void EnableControlContainer();
  void SetDefaultVisualManager(VisualManager manager);
  void SetRegistryKey(std::string_view key);

 private:
  friend int RunApplication(UiPlatform& platform);
  UiPlatform* platform_ = nullptr;
};

// Starts the application on the platform: InitInstance, then the platform's message loop only
// when InitInstance answered true. Returns the program's exit status: 0 when InitInstance
// answered false, the loop's status otherwise, and 1 when no WinApp exists.
int RunApplication(UiPlatform& platform);

// The shell services object. At most one exists at a time.
class ShellManager {
 public:
  // A new shell manager, or nullptr when one exists already or the allocation fails.
  static std::unique_ptr<ShellManager> Create(UiPlatform& platform);
  ~ShellManager();
  ShellManager(const ShellManager&) = delete;
  ShellManager& operator=(const ShellManager&) = delete;

 private:
  explicit ShellManager(UiPlatform& platform);
  UiPlatform& platform_;
};

// ---- Dialogs --------------------------------------------------------------------------------

// Keys that the dialog manager handles before any control sees them.
enum class DialogKey { ENTER, ESCAPE, HELP };

class DialogEx : public CmdTarget {
 public:
  DialogEx(UiPlatform& platform, uint16_t templateId, DialogEx* parent = nullptr);
  ~DialogEx() override;
  DialogEx(const DialogEx&) = delete;
  DialogEx& operator=(const DialogEx&) = delete;

  // Runs the dialog modally; returns the value given to EndDialog.
  MessageResult DoModal();
  void EndDialog(MessageResult result);

  // The window procedure: the message maps first, then the default handling.
  MessageResult WindowProc(const Message& message);
  MessageResult SendMessage(MessageId id, uintptr_t wParam = 0, intptr_t lParam = 0);

  // Enter clicks the focused push button, or the default button when the focus is elsewhere;
  // Escape clicks Cancel; Help sends the help command. `focusedControlId` is the id of the
  // control with the keyboard focus (ID_NONE when none).
  void HandleDialogKey(DialogKey key, int focusedControlId);

  // The window's system menu, or nullptr when it has none. Reverting restores the default items
  // and returns nullptr.
  Menu* GetSystemMenu(bool revert);

  // Called by the platform when the dialog's window is created and when it is destroyed.
  void Attach(WindowHandle window);
  void Detach();

  uint16_t TemplateId() const { return templateId_; }
  // The dialog's template, or nullptr when the resources lack it.
  const DialogTemplate* Template() const { return template_; }
  DialogEx* Parent() const { return parent_; }
  WindowHandle Window() const { return window_; }
  UiPlatform& Platform() const { return platform_; }

  void SetIcon(IconHandle icon, bool big);
  bool IsIconic() const;
  Rect GetClientRect() const;

  static const MessageMap& ClassMap();
  const MessageMap& GetMessageMap() const override { return ClassMap(); }

 protected:
  // Base: answers true (the window system then focuses the first tab stop).
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  // Default handling, for derived handlers that pass a message on.
  void OnSysCommand(uint32_t id, intptr_t position);
  void OnPaint();

 private:
  MessageResult DefWindowProc(const Message& message);

  UiPlatform& platform_;
  uint16_t templateId_;
  const DialogTemplate* template_;
  DialogEx* parent_;
  WindowHandle window_ = WindowHandle::NONE;
  std::optional<Menu> systemMenu_;
};

// A window's paint context for the length of a scope.
class PaintContext {
 public:
  explicit PaintContext(DialogEx& dialog);
  ~PaintContext();
  PaintContext(const PaintContext&) = delete;
  PaintContext& operator=(const PaintContext&) = delete;

  DeviceContext Handle() const { return dc_; }
  bool DrawIcon(int x, int y, IconHandle icon);

 private:
  DialogEx& dialog_;
  DeviceContext dc_;
};

}  // namespace quorvex::ui
