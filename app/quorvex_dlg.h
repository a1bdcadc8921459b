// CQuorvexDlg: the main dialog (dialog 102) with the two command buttons.
//
// The buttons run the two archive commands and nothing else: the dialog passes them no values
// and shows nothing of their outcome. The About box is reached through the system menu item that
// OnInitDialog appends (id IDM_ABOUTBOX). While the dialog is minimised it paints its icon centred
// in the client area. Every other message, OK and Cancel included, takes the dialog's default
// path.
#pragma once

#include <cstdint>

#include "app/framework.h"

namespace quorvex {

// The system-menu command of the About item. Its low four bits are 0, as the window system keeps
// those bits of a system command for itself.
inline constexpr uint32_t IDM_ABOUTBOX = 0x0010;
static_assert((IDM_ABOUTBOX & ~ui::SYSCOMMAND_ID_MASK) == 0);

// The commands behind the buttons "BtnZip" and "BtnUnzip". The program binds the archive
// commands; a host without them (a test) binds its own. A missing command does nothing.
struct DialogCommands {
  void (*zip)() = nullptr;
  void (*unzip)() = nullptr;
};

class CQuorvexDlg : public ui::DialogEx {
 public:
  // Loads the dialog's icon (icon 128); the icon is shared and never destroyed.
  CQuorvexDlg(ui::UiPlatform& platform, DialogCommands commands, ui::DialogEx* parent = nullptr);
  ~CQuorvexDlg() override;

  static const ui::MessageMap& ClassMap();
  const ui::MessageMap& GetMessageMap() const override { return ClassMap(); }

  ui::IconHandle Icon() const { return icon_; }

 protected:
  // Appends a separator and the About item to the system menu (when string 101 has a text) and
  // sets the dialog's big and small icon.
  bool OnInitDialog() override;

  // The About item (any id that equals IDM_ABOUTBOX once its low four bits are masked) opens the
  // About box; every other system command takes the default path.
  void OnSysCommand(uint32_t id, intptr_t position);

  // Minimised: the icon centred in the client area; otherwise the default painting.
  void OnPaint();

  // The dialog's icon as the drag image of the minimised window.
  ui::IconHandle OnQueryDragIcon();

  void OnBtnZipClicked();
  void OnBtnUnzipClicked();

 private:
  DialogCommands commands_;
  ui::IconHandle icon_;
};

}  // namespace quorvex
