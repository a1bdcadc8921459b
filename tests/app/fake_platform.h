// A window system for the dialog tests: it records every request in a journal and runs each modal
// dialog by playing a script of user actions (messages) against it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/framework.h"

namespace quorvex::test {

// Most requests append a line to journal in call order, so a test can compare whole sequences;
// IsIconic and Resources answer without leaving one. The answers come from public fields that a
// test can set beforehand, and from resources_.
class FakePlatform : public ui::UiPlatform {
 public:
  // What the user does while a dialog with this template id runs. Without a script the dialog
  // runs no actions and RunModal returns NOT_ENDED unless the dialog ended itself.
  using Script = std::function<void(ui::DialogEx& dialog)>;
  // A dialog that ended with this very value would look the same as one that never ended; Ended
  // tells them apart.
  static constexpr ui::MessageResult NOT_ENDED = -1000;

  // Only a reference is kept, so a module passed in must outlive this object.
  explicit FakePlatform(const ResourceModule& resources = QuorvexResources())
      : resources_(resources) {}

  std::vector<std::string> journal;
  std::map<uint16_t, Script> scripts;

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

  // Has the dialog of this template id ended, and with what?
  bool Ended(uint16_t templateId) const { return results_.count(templateId) != 0; }
  // Throws std::out_of_range when the dialog has not ended, so check Ended first.
  ui::MessageResult Result(uint16_t templateId) const { return results_.at(templateId); }

  bool InitCommonControls(const ui::CommonControlsInit& init) override {
    Log("InitCommonControls size=" + std::to_string(init.size) +
        " classes=" + std::to_string(init.classes));
    return true;
  }
  void RegisterRestart(uint32_t flags) override { Log("RegisterRestart " + std::to_string(flags)); }
  void EnableControlContainer() override { Log("EnableControlContainer"); }
  void AttachShellManager() override { Log("AttachShellManager"); }
  void DetachShellManager() override { Log("DetachShellManager"); }
  void SetVisualManager(ui::VisualManager) override { Log("SetVisualManager native"); }
  void SetProfileKey(std::string_view key) override { Log("SetProfileKey " + std::string(key)); }
  void ShowHelp() override { Log("ShowHelp"); }
  int RunMessageLoop() override {
    Log("RunMessageLoop");
    return 0;
  }

  const ResourceModule& Resources() override { return resources_; }
  ui::IconHandle LoadIcon(uint16_t id) override {
    Log("LoadIcon " + std::to_string(id));
    // Whichever id is found, the same token comes back; the journal line tells which id was asked
    // for.
    return FindIcon(resources_, id) ? ICON : ui::IconHandle::NONE;
  }

  ui::MessageResult RunModal(ui::DialogEx& dialog) override {
    uint16_t id = dialog.TemplateId();
    Log("RunModal " + std::to_string(id));
    // Forgets an earlier run of the same template. EndModal never overwrites an entry, so a stale
    // one would otherwise be returned as this run's result.
    results_.erase(id);
    // The template id doubles as the window handle, which lets EndModal turn the handle back into
    // the key of results_.
    auto window = static_cast<ui::WindowHandle>(id);
    dialog.Attach(window);
    // Sent once the window is attached and before the script, so the script meets an initialized
    // dialog. Ending the dialog here does not skip the script.
    dialog.SendMessage(ui::WM_INITDIALOG);
    if (auto it = scripts.find(id); it != scripts.end()) it->second(dialog);
    dialog.Detach();
    Log("Destroyed " + std::to_string(id));
    // Read after the script has finished, because EndModal only records a result and does not
    // interrupt the script.
    return Ended(id) ? Result(id) : NOT_ENDED;
  }
  void EndModal(ui::WindowHandle window, ui::MessageResult result) override {
    auto id = static_cast<uint16_t>(window);
    Log("EndModal " + std::to_string(id) + " " + std::to_string(result));
    // emplace keeps the first result: ending with 1 and then with 2 leaves 1, though the journal
    // shows both calls.
    results_.emplace(id, result);
  }

  bool IsIconic(ui::WindowHandle) override { return iconic; }
  ui::Rect GetClientRect(ui::WindowHandle) override {
    Log("GetClientRect");
    return clientRect;
  }
  int GetSystemMetrics(int index) override {
    Log("GetSystemMetrics " + std::to_string(index));
    // Indexes other than the two icon sizes give 0.
    return index == ui::SM_CXICON ? iconWidth : index == ui::SM_CYICON ? iconHeight : 0;
  }
  ui::DeviceContext BeginPaint(ui::WindowHandle) override {
    Log("BeginPaint");
    return DC;
  }
  void EndPaint(ui::WindowHandle, ui::DeviceContext dc) override {
    Log(dc == DC ? "EndPaint" : "EndPaint of a foreign context");
  }
  bool DrawIcon(ui::DeviceContext dc, int x, int y, ui::IconHandle icon) override {
    Log(dc == DC ? "DrawIcon" : "DrawIcon outside the paint context");
    drawnIcons.push_back({x, y, icon});
    return true;
  }
  void DefaultPaint(ui::WindowHandle) override { Log("DefaultPaint"); }
  void EraseIconBackground(ui::WindowHandle, ui::DeviceContext dc) override {
    Log(dc == DC ? "EraseIconBackground" : "EraseIconBackground outside the paint context");
  }
  ui::IconHandle SetWindowIcon(ui::WindowHandle, uintptr_t which, ui::IconHandle) override {
    Log(which == ui::ICON_BIG ? "SetIcon big" : "SetIcon small");
    return ui::IconHandle::NONE;
  }
  void DefaultSysCommand(ui::WindowHandle, uint32_t command) override {
    Log("DefaultSysCommand " + std::to_string(command));
  }

  // The token this platform hands out for icon 128.
  static constexpr ui::IconHandle ICON = static_cast<ui::IconHandle>(0x128);

 private:
  // The one context BeginPaint hands out. EndPaint, DrawIcon and EraseIconBackground compare
  // against it, so painting with another context shows up in the journal.
  static constexpr ui::DeviceContext DC = static_cast<ui::DeviceContext>(0xDC);

  void Log(std::string entry) { journal.push_back(std::move(entry)); }

  const ResourceModule& resources_;
  // Holds an entry only for a template whose latest run has called EndModal.
  std::map<uint16_t, ui::MessageResult> results_;
};

}  // namespace quorvex::test
