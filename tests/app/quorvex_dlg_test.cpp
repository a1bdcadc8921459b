// The main dialog's handlers, called as a front end's dispatch calls them, against a recording
// window system; and the buttons that the dialog manager presses for both dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/framework.h"
#include "app/quorvex_dlg.h"
#include "tests/app/fake_platform.h"

namespace quorvex {
namespace {

using namespace ui;
using test::FakePlatform;

// Runs the real main dialog against the recording FakePlatform and checks what its handlers asked
// of the window system. The fixture's Run hands a script of handler calls to the fake, which calls
// OnInitDialog, then the script, then ends the modal run; the tests afterwards read the journal,
// the drawn icons, the system menu and the two counters. CountZip and CountUnzip hold no state of
// their own, so they count in these globals, which SetUp zeroes before each fixture test. The last
// table needs no window: it asks ButtonPressedBy about the resource templates directly.
int zipRuns = 0;
int unzipRuns = 0;
void CountZip() {
  ++zipRuns;
}
void CountUnzip() {
  ++unzipRuns;
}

class MainDialogTest : public testing::Test {
 protected:
  // Reset once per test, not per Run: a test that calls Run several times keeps adding to the
  // counters and to the platform's journal.
  void SetUp() override {
    zipRuns = 0;
    unzipRuns = 0;
  }

  // Runs dialog 102 with `script` as the user's actions.
  void Run(FakePlatform::Script script) {
    // The script must be in place before DoModal, because the fake runs it inside that call.
    platform.script = std::move(script);
    // The dialog lives only until Run returns, so a script copies what it wants to check into
    // captured variables instead of keeping the reference.
    CQuorvexDlg dialog(platform, {&CountZip, &CountUnzip});
    // Read before DoModal: the icon has to be loaded by construction, not by OnInitDialog.
    icon = dialog.Icon();
    dialog.DoModal();
    windowAfterwards = dialog.Window();
  }

  FakePlatform platform;
  IconHandle icon = IconHandle::NONE;
  // Starts as a real handle, so that the check for NONE after the run cannot pass merely because
  // Run never assigned it.
  WindowHandle windowAfterwards = FakePlatform::WINDOW;
};

TEST_F(MainDialogTest, InitialisationAppendsTheAboutItemAndSetsBothIcons) {
  WindowHandle window = WindowHandle::NONE;
  Run([&](CQuorvexDlg& dialog) { window = dialog.Window(); });
  EXPECT_EQ(icon, FakePlatform::ICON);
  EXPECT_EQ(window, FakePlatform::WINDOW);
  EXPECT_EQ(windowAfterwards, WindowHandle::NONE);
  ASSERT_TRUE(platform.systemMenu);
  auto menu = platform.systemMenu->Items();
  // Guards the indexing below: with fewer than two items, the unsigned size() - 2 would wrap
  // round.
  ASSERT_GE(menu.size(), 2u);
  const MenuItem& separator = menu[menu.size() - 2];
  const MenuItem& about = menu.back();
  EXPECT_EQ(separator.flags & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(about.flags & MF_SEPARATOR, 0u);
  // The id is written as a number, not as IDM_ABOUTBOX, so that a changed constant fails here.
  EXPECT_EQ(about.id, 0x0010u);
  EXPECT_EQ(about.text, "Quorvex \uC815\uBCF4(&A)...");
  // The window system's own items come first; Close is one of them.
  EXPECT_TRUE(std::ranges::any_of(menu, [](const MenuItem& item) { return item.id == SC_CLOSE; }));
  // Starting at RunModal leaves out the earlier LoadIcon. A successful menu append is not logged,
  // so it is checked through the items above.
  EXPECT_EQ(
      platform.JournalFrom("RunModal 102"),
      (std::vector<std::string>{"RunModal 102", "SetIcon big", "SetIcon small", "Destroyed 102"}));
}

// Three modules each take away one thing the About item needs: the first has no strings, the
// second has the string but empty, the third has the string but no WS_SYSMENU in its template.
TEST(MainDialogResourcesTest, NoAboutItemWithoutItsStringOrWithoutASystemMenu) {
  const ResourceModule& real = QuorvexResources();
  static constexpr StringResource EMPTY_ABOUT[] = {{IDS_ABOUTBOX, ""}};
  // A copy, so that clearing the style bit leaves the shared resources as they are.
  DialogTemplate withoutMenu = *FindDialog(real, IDD_QUORVEX_DIALOG);
  withoutMenu.style &= ~WS_SYSMENU;
  const DialogTemplate onlyWithoutMenu[] = {withoutMenu};
  const ResourceModule modules[] = {
      {real.dialogs, {}, real.icons, real.version},
      {real.dialogs, EMPTY_ABOUT, real.icons, real.version},
      {onlyWithoutMenu, real.strings, real.icons, real.version},
  };
  for (const ResourceModule& module : modules) {
    FakePlatform platform(module);
    CQuorvexDlg dialog(platform, {});
    dialog.DoModal();
    const DialogTemplate& tmpl = *FindDialog(module, IDD_QUORVEX_DIALOG);
    if (tmpl.style & WS_SYSMENU) {
      ASSERT_TRUE(platform.systemMenu);
      // The same count as the untouched default menu means that neither the separator nor the
      // About item was appended.
      EXPECT_EQ(platform.systemMenu->Items().size(), DefaultSystemMenu(tmpl.style).Items().size());
    } else {
      // An append tried here would log "AppendSystemMenu without a system menu" and so fail the
      // journal comparison below.
      EXPECT_FALSE(platform.systemMenu);
    }
    // The icons are set all the same.
    EXPECT_EQ(platform.JournalFrom("RunModal 102"),
              (std::vector<std::string>{"RunModal 102", "SetIcon big", "SetIcon small",
                                        "Destroyed 102"}));
  }
}

// ---- System commands ------------------------------------------------------------------------

struct SysCommandCase {
  uint32_t id;
  bool opensAbout;
};

class SysCommandTest : public MainDialogTest, public testing::WithParamInterface<SysCommandCase> {};

// Masking the low four bits turns 0x001F into 0x0010, which matches, while 0x0020 stays 0x0020 and
// 0x000F becomes 0.
TEST_P(SysCommandTest, AboutIdIsComparedWithItsLowFourBitsMasked) {
  const SysCommandCase& c = GetParam();
  // Starts as the opposite of the expected answer, so the test fails if the script never runs.
  bool handled = !c.opensAbout;
  Run([&](CQuorvexDlg& dialog) { handled = dialog.OnSysCommand(c.id); });
  EXPECT_EQ(platform.aboutRuns.size(), c.opensAbout ? 1u : 0u) << std::hex << c.id;
  // A command the dialog does not take is left to the window system's default.
  EXPECT_EQ(handled, c.opensAbout) << std::hex << c.id;
}

// 0x000F and 0x0020 lie just outside the matching range 0x0010 to 0x001F. 0x8010 shows that the
// higher bits still count.
INSTANTIATE_TEST_SUITE_P(
    Ids, SysCommandTest,
    testing::Values(SysCommandCase{0x0010, true}, SysCommandCase{0x0011, true},
                    SysCommandCase{0x001F, true}, SysCommandCase{0x0000, false},
                    SysCommandCase{0x000F, false}, SysCommandCase{0x0020, false},
                    SysCommandCase{0x8010, false}, SysCommandCase{SC_MINIMIZE, false},
                    SysCommandCase{SC_RESTORE, false}, SysCommandCase{SC_CLOSE, false}));

TEST_F(MainDialogTest, AboutBoxRunsFromTheMainWindowWhateverItsResult) {
  for (DialogResult aboutResult : {IDOK, IDCANCEL, -1}) {
    platform.aboutResult = aboutResult;
    // The platform is shared by all three passes; without this the second pass would find two runs
    // recorded.
    platform.aboutRuns.clear();
    bool handled = false;
    Run([&](CQuorvexDlg& dialog) { handled = dialog.OnSysCommand(IDM_ABOUTBOX); });
    EXPECT_TRUE(handled) << aboutResult;
    EXPECT_EQ(platform.aboutRuns, std::vector<WindowHandle>{FakePlatform::WINDOW}) << aboutResult;
  }
}

// ---- Painting -------------------------------------------------------------------------------

struct IconCentreCase {
  // The expected position is (client - icon + 1) / 2 on each axis, in integer division.
  int clientWidth, clientHeight, iconWidth, iconHeight, x, y;
};

class IconicPaintTest : public MainDialogTest,
                        public testing::WithParamInterface<IconCentreCase> {};

TEST_P(IconicPaintTest, DrawsTheIconCentredWithTruncationTowardZero) {
  const IconCentreCase& c = GetParam();
  // The window state is set before Run, since OnPaint reads it from inside the script.
  platform.iconic = true;
  platform.clientRect = {0, 0, c.clientWidth, c.clientHeight};
  platform.iconWidth = c.iconWidth;
  platform.iconHeight = c.iconHeight;
  bool painted = false;
  Run([&](CQuorvexDlg& dialog) { painted = dialog.OnPaint(); });

  EXPECT_TRUE(painted);
  ASSERT_EQ(platform.drawnIcons.size(), 1u);
  EXPECT_EQ(platform.drawnIcons[0].x, c.x);
  EXPECT_EQ(platform.drawnIcons[0].y, c.y);
  EXPECT_EQ(platform.drawnIcons[0].icon, FakePlatform::ICON);
  // The background behind the icon is erased inside the paint context, before the icon.
  auto paint = platform.JournalFrom("BeginPaint");
  // JournalFrom returns nothing when BeginPaint was never logged, so the size is checked before
  // indexing. Calls with a foreign window or context log other texts and fail these comparisons.
  ASSERT_GE(paint.size(), 2u);
  EXPECT_EQ(paint[1], "EraseIconBackground");
  EXPECT_EQ(std::count(paint.begin(), paint.end(), "EndPaint"), 1);
  // If DrawIcon were missing, find would give end(), which is not before EndPaint, so the check
  // fails then too.
  EXPECT_LT(std::find(paint.begin(), paint.end(), "DrawIcon"),
            std::find(paint.begin(), paint.end(), "EndPaint"));
}

// The last case has an icon that is not square, which catches swapped axes: x is (160 - 48 + 1) /
// 2 = 56 and y is (36 - 16 + 1) / 2 = 10.
INSTANTIATE_TEST_SUITE_P(
    Sizes, IconicPaintTest,
    testing::Values(IconCentreCase{100, 100, 32, 32, 34, 34},  // 69 / 2
                    IconCentreCase{101, 64, 32, 32, 35, 16},   // 70 / 2, 33 / 2
                    IconCentreCase{30, 31, 32, 32, 0, 0},      // -1 / 2 is 0, not -1
                    IconCentreCase{0, 1, 32, 32, -15, -15},    // -31 / 2 is -15, not -16
                    IconCentreCase{160, 36, 48, 16, 56, 10}));

TEST_F(MainDialogTest, PaintingWhileNotMinimisedIsLeftToTheWindowSystem) {
  // Starts as true, so that only a handler that ran and declined gives false.
  bool painted = true;
  Run([&](CQuorvexDlg& dialog) { painted = dialog.OnPaint(); });
  EXPECT_FALSE(painted);
  EXPECT_TRUE(platform.drawnIcons.empty());
  EXPECT_EQ(std::count(platform.journal.begin(), platform.journal.end(), "BeginPaint"), 0);
}

TEST_F(MainDialogTest, DragIconIsTheDialogsIcon) {
  IconHandle dragIcon = IconHandle::NONE;
  Run([&](CQuorvexDlg& dialog) { dragIcon = dialog.OnQueryDragIcon(); });
  EXPECT_EQ(dragIcon, FakePlatform::ICON);
}

// ---- Buttons --------------------------------------------------------------------------------

TEST_F(MainDialogTest, EachButtonRunsItsCommandOnceAndChangesNothingVisible) {
  size_t journalBefore = 0;
  size_t journalAfter = 0;
  Run([&](CQuorvexDlg& dialog) {
    journalBefore = platform.journal.size();
    dialog.OnBtnZipClicked();
    // Checked between the two clicks: with the commands swapped, the totals at the end would still
    // be one each.
    EXPECT_EQ(zipRuns, 1);
    EXPECT_EQ(unzipRuns, 0);
    dialog.OnBtnUnzipClicked();
    EXPECT_EQ(zipRuns, 1);
    EXPECT_EQ(unzipRuns, 1);
    // The journal only grows, so equal lengths before and after mean that neither click made a
    // logged request.
    journalAfter = platform.journal.size();
  });
  EXPECT_EQ(zipRuns, 1);
  EXPECT_EQ(unzipRuns, 1);
  EXPECT_EQ(journalAfter, journalBefore) << "a command asked the window system for something";
}

// ---- The dialog manager's keys ----------------------------------------------------------------

struct PressCase {
  // Serves both as the failure message and as the source of the test's name.
  const char* what;
  uint16_t dialog;
  DialogAction action;
  int focusedControlId;
  int pressed;
};

class PressTest : public testing::TestWithParam<PressCase> {};

// Enter presses the focused button, or the default one when the focus is on none. Escape and the
// close box give IDCANCEL wherever the focus is.
TEST_P(PressTest, PressesTheButtonTheDialogManagerWould) {
  const PressCase& c = GetParam();
  const DialogTemplate& dialog = *FindDialog(QuorvexResources(), c.dialog);
  EXPECT_EQ(ButtonPressedBy(dialog, c.action, c.focusedControlId), c.pressed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PressTest,
    testing::Values(
        // The main dialog: OK is its default button.
        PressCase{"Enter with the focus on no control", IDD_QUORVEX_DIALOG, DialogAction::ENTER,
                  ID_NONE, IDOK},
        PressCase{"Enter with the focus on OK", IDD_QUORVEX_DIALOG, DialogAction::ENTER, IDOK,
                  IDOK},
        PressCase{"Enter with the focus on Cancel", IDD_QUORVEX_DIALOG, DialogAction::ENTER,
                  IDCANCEL, IDCANCEL},
        PressCase{"Enter with the focus on BtnZip", IDD_QUORVEX_DIALOG, DialogAction::ENTER,
                  IDC_BTN_ZIP, IDC_BTN_ZIP},
        PressCase{"Enter with the focus on BtnUnzip", IDD_QUORVEX_DIALOG, DialogAction::ENTER,
                  IDC_BTN_UNZIP, IDC_BTN_UNZIP},
        PressCase{"Enter with the focus on an unknown control", IDD_QUORVEX_DIALOG,
                  DialogAction::ENTER, 4242, IDOK},
        PressCase{"Escape", IDD_QUORVEX_DIALOG, DialogAction::ESCAPE, IDC_BTN_ZIP, IDCANCEL},
        PressCase{"the close box", IDD_QUORVEX_DIALOG, DialogAction::CLOSE, IDOK, IDCANCEL},
        // The About box has no Cancel button; Escape and the close box press Cancel all the
        // same, which ends it.
        PressCase{"About box, Enter", IDD_ABOUTBOX, DialogAction::ENTER, IDOK, IDOK},
        PressCase{"About box, Enter with the focus on no control", IDD_ABOUTBOX,
                  DialogAction::ENTER, ID_NONE, IDOK},
        PressCase{"About box, Escape", IDD_ABOUTBOX, DialogAction::ESCAPE, IDOK, IDCANCEL},
        PressCase{"About box, the close box", IDD_ABOUTBOX, DialogAction::CLOSE, IDOK, IDCANCEL}),
    [](const testing::TestParamInfo<PressCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so everything else
      // is dropped: "About box, Enter" becomes "AboutboxEnter". Names must be unique, so two
      // descriptions may not differ in spaces or punctuation alone.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

}  // namespace
}  // namespace quorvex
