#include "app/quorvex_dlg.h"

namespace quorvex {

using namespace ui;

CQuorvexDlg::CQuorvexDlg(UiPlatform& platform, DialogCommands commands)
    : platform_(platform), commands_(commands), icon_(platform.LoadIcon(IDR_MAINFRAME)) {}

DialogResult CQuorvexDlg::DoModal() {
  DialogResult result = platform_.RunMainDialog(*this);
  window_ = WindowHandle::NONE;
  return result;
}

void CQuorvexDlg::OnInitDialog(WindowHandle window) {
  window_ = window;

  if (platform_.HasSystemMenu(window_)) {
    std::string_view aboutText = LoadResourceString(platform_.Resources(), IDS_ABOUTBOX);
    if (!aboutText.empty()) {
      platform_.AppendSystemMenu(window_, MF_SEPARATOR, 0, {});
      platform_.AppendSystemMenu(window_, MF_STRING, IDM_ABOUTBOX, aboutText);
    }
  }

  platform_.SetWindowIcon(window_, ICON_BIG, icon_);
  platform_.SetWindowIcon(window_, ICON_SMALL, icon_);
}

bool CQuorvexDlg::OnSysCommand(uint32_t id) {
  if ((id & SYSCOMMAND_ID_MASK) != IDM_ABOUTBOX) return false;
  // The About box's result says only how it was closed.
  platform_.RunAboutBox(window_);
  return true;
}

bool CQuorvexDlg::OnPaint() {
  if (!platform_.IsIconic(window_)) return false;
  PaintContext dc(platform_, window_);
  platform_.EraseIconBackground(window_, dc.Handle());

  int iconWidth = platform_.GetSystemMetrics(SM_CXICON);
  int iconHeight = platform_.GetSystemMetrics(SM_CYICON);
  Rect client = platform_.GetClientRect(window_);
  // Signed division: an icon larger than the client area gets a negative origin (rounded toward
  // zero), so it stays centred with its middle in view; an unsigned division would wrap the
  // origin far outside the window and nothing would be drawn.
  int x = (client.Width() - iconWidth + 1) / 2;
  int y = (client.Height() - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, icon_);
  return true;
}

void CQuorvexDlg::OnBtnZipClicked() {
  if (commands_.zip != nullptr) commands_.zip();
}

void CQuorvexDlg::OnBtnUnzipClicked() {
  if (commands_.unzip != nullptr) commands_.unzip();
}

}  // namespace quorvex
