#include "app/quorvex_app.h"

namespace quorvex {

using namespace ui;

int CQuorvexApp::Run(UiPlatform& platform) const {
  platform.InitCommonControls({sizeof(CommonControlsInit), ICC_WIN95_CLASSES});
  platform.RegisterRestart();

  CQuorvexDlg dialog(platform, commands_);
  dialog.DoModal();
  return 0;
}

}  // namespace quorvex
