#include "app/about_dlg.h"

namespace quorvex {

CAboutDlg::CAboutDlg(ui::UiPlatform& platform, ui::DialogEx* parent)
    : ui::DialogEx(platform, IDD_ABOUTBOX, parent) {}

CAboutDlg::~CAboutDlg() = default;

const ui::MessageMap& CAboutDlg::ClassMap() {
  // No entries: everything takes the dialog's default path.
  static constexpr ui::MessageMap map{&ui::DialogEx::ClassMap, {}};
  return map;
}

}  // namespace quorvex
