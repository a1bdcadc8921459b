/*
 * Sets up the platform, then runs the whole program inside InitInstance as one modal main dialog,
 * handing it the two commands given to the constructor.
 */
#include "app/quorvex_app.h"

namespace quorvex {

using namespace ui;

CQuorvexApp::CQuorvexApp(DialogCommands commands) : commands_(commands) {
  // Set here because WinApp::InitInstance reads the flags later.
  restartManagerSupportFlags = RESTART_MANAGER_SUPPORT_RESTART;
}

CQuorvexApp::~CQuorvexApp() = default;

const MessageMap& CQuorvexApp::ClassMap() {
  static constexpr MessageMapEntry entries[] = {
      OnCommand<&WinApp::OnHelp>(ID_HELP, 0),
  };
  static constexpr MessageMap map{&WinApp::ClassMap, entries};
  return map;
}

bool CQuorvexApp::InitInstance() {
  CommonControlsInit controls{sizeof(CommonControlsInit), ICC_WIN95_CLASSES};
  Platform().InitCommonControls(controls);

  WinApp::InitInstance();

  EnableControlContainer();

  // Without a shell manager the program simply goes on.
  std::unique_ptr<ShellManager> shellManager = ShellManager::Create(Platform());

  SetDefaultVisualManager(VisualManager::NATIVE_THEME);

  SetRegistryKey(REGISTRY_KEY);

  {
    CQuorvexDlg dialog(Platform(), commands_);
    mainWindow = &dialog;
    dialog.DoModal();
    shellManager.reset();
    mainWindow = nullptr;
  }

  // DoModal has already run the program; false makes RunApplication skip the message loop and
  // return 0.
  return false;
}

}  // namespace quorvex
