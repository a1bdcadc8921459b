/*
 * Adds the main dialog's own behaviour on top of DialogEx. The class map sends system commands,
 * painting, drag-icon queries and the two buttons here; OnSysCommand and OnPaint pass what they do
 * not handle to the DialogEx method of the same name. OnInitDialog is virtual instead and is
 * reached through the default handling of WM_INITDIALOG. The icon loaded by the constructor serves
 * the frame, the minimised painting and the drag image.
 */
#include "app/quorvex_dlg.h"

#include "app/about_dlg.h"

namespace quorvex {

using namespace ui;

CQuorvexDlg::CQuorvexDlg(UiPlatform& platform, DialogCommands commands, DialogEx* parent)
    : DialogEx(platform, IDD_QUORVEX_DIALOG, parent),
      commands_(commands),
      icon_(platform.LoadIcon(IDR_MAINFRAME)) {}

CQuorvexDlg::~CQuorvexDlg() = default;

const MessageMap& CQuorvexDlg::ClassMap() {
  // OnSysCommand and OnPaint are not virtual, so messages reach them only through these entries.
  static constexpr MessageMapEntry entries[] = {
      OnMessage<&CQuorvexDlg::OnSysCommand>(WM_SYSCOMMAND),
      OnMessage<&CQuorvexDlg::OnPaint>(WM_PAINT),
      OnMessage<&CQuorvexDlg::OnQueryDragIcon>(WM_QUERYDRAGICON),
      OnCommand<&CQuorvexDlg::OnBtnZipClicked>(IDC_BTN_ZIP, BN_CLICKED),
      OnCommand<&CQuorvexDlg::OnBtnUnzipClicked>(IDC_BTN_UNZIP, BN_CLICKED),
  };
  static constexpr MessageMap map{&DialogEx::ClassMap, entries};
  return map;
}

bool CQuorvexDlg::OnInitDialog() {
  DialogEx::OnInitDialog();

  if (Menu* systemMenu = GetSystemMenu(false)) {
    std::string_view aboutText = LoadResourceString(Platform().Resources(), IDS_ABOUTBOX);
    if (!aboutText.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR, 0, {});
      systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText);
    }
  }

  SetIcon(icon_, true);
  SetIcon(icon_, false);
  return true;
}

void CQuorvexDlg::OnSysCommand(uint32_t id, intptr_t position) {
  if ((id & SYSCOMMAND_ID_MASK) == IDM_ABOUTBOX) {
    CAboutDlg about(Platform());
    about.DoModal();
  } else {
    DialogEx::OnSysCommand(id, position);
  }
}

void CQuorvexDlg::OnPaint() {
  if (!IsIconic()) {
    DialogEx::OnPaint();
    return;
  }
  PaintContext dc(*this);
  // Needs the open paint context, whose handle it carries as wParam.
  SendMessage(WM_ICONERASEBKGND, static_cast<uintptr_t>(dc.Handle()), 0);

  int iconWidth = Platform().GetSystemMetrics(SM_CXICON);
  int iconHeight = Platform().GetSystemMetrics(SM_CYICON);
  Rect client = GetClientRect();
  // Signed division: an icon larger than the client area gets a negative origin (rounded toward
  // zero), so it stays centred with its middle in view; an unsigned division would wrap the
  // origin far outside the window and nothing would be drawn.
  int x = (client.Width() - iconWidth + 1) / 2;
  // A 100-pixel client with a 32-pixel icon gives 69 / 2 = 34; a 16-pixel one gives -15 / 2 = -7.
  int y = (client.Height() - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, icon_);
}

IconHandle CQuorvexDlg::OnQueryDragIcon() {
  return icon_;
}

void CQuorvexDlg::OnBtnZipClicked() {
  if (commands_.zip != nullptr) commands_.zip();
}

void CQuorvexDlg::OnBtnUnzipClicked() {
  if (commands_.unzip != nullptr) commands_.unzip();
}

}  // namespace quorvex
