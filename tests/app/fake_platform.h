// A window system for the dialog tests: it records every request in a journal and runs the main
// dialog by calling its initialisation and then a script of the user's actions (handler calls).
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/framework.h"
#include "app/quorvex_dlg.h"

namespace quorvex::test {

class FakePlatform : public ui::UiPlatform {
 public:
  // What the user does while the main dialog runs; the run then ends with `mainResult`.
  using Script = std::function<void(CQuorvexDlg& dialog)>;

  // The main dialog's window.
  static constexpr ui::WindowHandle WINDOW = static_cast<ui::WindowHandle>(102);
  // The token this platform hands out for icon 128.
  static constexpr ui::IconHandle ICON = static_cast<ui::IconHandle>(0x128);

  // Only a reference is kept, so a module passed in must outlive this object.
  explicit FakePlatform(const ResourceModule& resources = QuorvexResources())
      : resources_(resources) {}

  std::vector<std::string> journal;
  // The journal from the first entry equal to `from` on.
  std::vector<std::string> JournalFrom(const std::string& from) const {
    auto it = std::find(journal.begin(), journal.end(), from);
    return {it, journal.end()};
  }
  Script script;
  ui::DialogResult mainResult = ui::IDCANCEL;
  ui::DialogResult aboutResult = ui::IDOK;

  // The main window's system menu while and after it runs; none when its template has no
  // WS_SYSMENU.
  std::optional<ui::Menu> systemMenu;
  // The window each About box was run from.
  std::vector<ui::WindowHandle> aboutRuns;

  // Window state that the paint handler reads.
  bool iconic = false;
  ui::Rect clientRect{0, 0, 400, 300};
  int iconWidth = 32;
  int iconHeight = 32;

  struct DrawnIcon {
    int x;
    int y;
    ui::IconHandle icon;
  };
  // Filled even when DrawIcon is given a foreign context; only the journal line shows the
  // difference.
  std::vector<DrawnIcon> drawnIcons;

  bool InitCommonControls(const ui::CommonControlsInit& init) override {
    Log("InitCommonControls size=" + std::to_string(init.size) +
        " classes=" + std::to_string(init.classes));
    return true;
  }
  void RegisterRestart() override { Log("RegisterRestart"); }

  const ResourceModule& Resources() override { return resources_; }
  ui::IconHandle LoadIcon(uint16_t id) override {
    Log("LoadIcon " + std::to_string(id));
    // Whichever id is found, the same token comes back; the journal line tells which id was asked
    // for.
    return FindIcon(resources_, id) ? ICON : ui::IconHandle::NONE;
  }

  ui::DialogResult RunMainDialog(CQuorvexDlg& dialog) override {
    Log("RunModal 102");
    const DialogTemplate* tmpl = FindDialog(resources_, IDD_QUORVEX_DIALOG);
    if (tmpl == nullptr) return -1;
    systemMenu.reset();
    if (tmpl->style & ui::WS_SYSMENU) systemMenu = ui::DefaultSystemMenu(tmpl->style);
    dialog.OnInitDialog(WINDOW);
    if (script) script(dialog);
    Log("Destroyed 102");
    return mainResult;
  }
  ui::DialogResult RunAboutBox(ui::WindowHandle over) override {
    Log("RunModal 100");
    aboutRuns.push_back(over);
    return aboutResult;
  }

  bool HasSystemMenu(ui::WindowHandle window) override {
    return Ours(window) && systemMenu.has_value();
  }
  void AppendSystemMenu(ui::WindowHandle window, uint32_t flags, uint32_t id,
                        std::string_view text) override {
    if (!HasSystemMenu(window)) {
      Log("AppendSystemMenu without a system menu");
      return;
    }
    systemMenu->AppendMenu(flags, id, text);
  }
  ui::IconHandle SetWindowIcon(ui::WindowHandle window, uintptr_t which, ui::IconHandle) override {
    if (!Ours(window)) Log("SetIcon of a foreign window");
    Log(which == ui::ICON_BIG ? "SetIcon big" : "SetIcon small");
    return ui::IconHandle::NONE;
  }
  bool IsIconic(ui::WindowHandle window) override { return Ours(window) && iconic; }
  ui::Rect GetClientRect(ui::WindowHandle window) override {
    Log(Ours(window) ? "GetClientRect" : "GetClientRect of a foreign window");
    return clientRect;
  }
  int GetSystemMetrics(int index) override {
    Log("GetSystemMetrics " + std::to_string(index));
    return index == ui::SM_CXICON ? iconWidth : index == ui::SM_CYICON ? iconHeight : 0;
  }

  ui::DeviceContext BeginPaint(ui::WindowHandle window) override {
    Log(Ours(window) ? "BeginPaint" : "BeginPaint of a foreign window");
    return DC;
  }
  void EndPaint(ui::WindowHandle, ui::DeviceContext dc) override {
    Log(dc == DC ? "EndPaint" : "EndPaint of a foreign context");
  }
  void EraseIconBackground(ui::WindowHandle, ui::DeviceContext dc) override {
    Log(dc == DC ? "EraseIconBackground" : "EraseIconBackground outside the paint context");
  }
  bool DrawIcon(ui::DeviceContext dc, int x, int y, ui::IconHandle icon) override {
    Log(dc == DC ? "DrawIcon" : "DrawIcon outside the paint context");
    drawnIcons.push_back({x, y, icon});
    return true;
  }

 private:
  // The one context BeginPaint hands out. EndPaint, DrawIcon and EraseIconBackground compare
  // against it, so painting with another context shows up in the journal.
  static constexpr ui::DeviceContext DC = static_cast<ui::DeviceContext>(0xDC);

  static bool Ours(ui::WindowHandle window) { return window == WINDOW; }
  void Log(std::string entry) { journal.push_back(std::move(entry)); }

  const ResourceModule& resources_;
};

}  // namespace quorvex::test
