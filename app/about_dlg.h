// CAboutDlg: the About box (dialog 100). It has no behaviour of its own; its OK button, Enter and
// Escape end it through the dialog's default handling.
#pragma once

#include "app/framework.h"

namespace quorvex {

class CAboutDlg : public ui::DialogEx {
 public:
  explicit CAboutDlg(ui::UiPlatform& platform, ui::DialogEx* parent = nullptr);
  ~CAboutDlg() override;

  static const ui::MessageMap& ClassMap();
  const ui::MessageMap& GetMessageMap() const override { return ClassMap(); }
};

}  // namespace quorvex
