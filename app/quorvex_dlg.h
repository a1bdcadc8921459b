// CQuorvexDlg: the main dialog (dialog 102) with the two command buttons.
//
// The front end runs the dialog's window and calls these handlers from its own dispatch (an event
// table on wxWidgets, a dialog procedure on Windows). The buttons run the two archive commands
// and nothing else: the dialog passes them no values and shows nothing of their outcome. The
// About box is reached through the system menu item that OnInitDialog appends (id IDM_ABOUTBOX).
// While the dialog is minimised it paints its icon centred in the client area. OK and Cancel
// (and Enter, Escape, the close box) end the dialog by the window system's own path; the dialog
// has no handlers for them.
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

class CQuorvexDlg {
 public:
  // Loads the dialog's icon (icon 128); the icon is shared and never destroyed.
  CQuorvexDlg(ui::UiPlatform& platform, DialogCommands commands);
  CQuorvexDlg(const CQuorvexDlg&) = delete;
  CQuorvexDlg& operator=(const CQuorvexDlg&) = delete;

  // Runs the dialog modally; returns the id of the button that ended it, or -1.
  ui::DialogResult DoModal();

  ui::IconHandle Icon() const { return icon_; }
  // The dialog's window while it runs, else WindowHandle::NONE.
  ui::WindowHandle Window() const { return window_; }

  // ---- Handlers, called on the dialog's thread while DoModal runs ----

  // The window exists: appends a separator and the About item to its system menu (when it has
  // one and string 101 has a text) and sets the window's big and small icon. The window system
  // then gives the first tab stop the focus.
  void OnInitDialog(ui::WindowHandle window);

  // The About item (any id that equals IDM_ABOUTBOX once its low four bits are masked) opens the
  // About box and answers true; every other system command answers false and is left to the
  // window system's default handling.
  bool OnSysCommand(uint32_t id);

  // Minimised: draws the icon centred in the client area and answers true; otherwise answers
  // false, and the window system paints by default.
  bool OnPaint();

  // The dialog's icon as the drag image of the minimised window.
  ui::IconHandle OnQueryDragIcon() const { return icon_; }

  void OnBtnZipClicked();
  void OnBtnUnzipClicked();

 private:
  ui::UiPlatform& platform_;
  DialogCommands commands_;
  ui::IconHandle icon_;
  ui::WindowHandle window_ = ui::WindowHandle::NONE;
};

}  // namespace quorvex
