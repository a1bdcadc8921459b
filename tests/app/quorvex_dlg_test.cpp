// The main dialog's and the About box's handlers, driven through their window procedure against
// a recording window system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/about_dlg.h"
#include "app/quorvex_dlg.h"
#include "tests/app/fake_platform.h"

namespace quorvex {
namespace {

using namespace ui;
using test::FakePlatform;

// The dialog takes its commands as plain function pointers, so the handlers can only report
// through file-level counters.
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
  // Each test gets a new fixture object, but the counters outlive it and have to be cleared by
  // hand.
  void SetUp() override {
    zipRuns = 0;
    unzipRuns = 0;
  }

  // Runs dialog 102 with `script` as the user's actions.
  void Run(FakePlatform::Script script) {
    // The dialog lives only as long as this call. Anything a test needs from it must be copied
    // out, either here into icon and result or by the script itself while the dialog is open.
    platform.scripts[IDD_QUORVEX_DIALOG] = std::move(script);
    CQuorvexDlg dialog(platform, {&CountZip, &CountUnzip});
    icon = dialog.Icon();
    result = dialog.DoModal();
  }

  // The journal from the first entry equal to `from` on.
  std::vector<std::string> JournalFrom(const std::string& from) const {
    // When the entry is missing the result is empty, so a comparison with expected entries fails
    // instead of reading past the end.
    auto it = std::find(platform.journal.begin(), platform.journal.end(), from);
    return {it, platform.journal.end()};
  }

  FakePlatform platform;
  IconHandle icon = IconHandle::NONE;
  MessageResult result = 0;
};

TEST_F(MainDialogTest, InitialisationAppendsTheAboutItemAndSetsBothIcons) {
  std::vector<MenuItem> menu;
  // The menu is copied inside the script because the dialog that owns it is gone when Run returns.
  Run([&](DialogEx& dialog) {
    auto items = dialog.GetSystemMenu(false)->Items();
    menu.assign(items.begin(), items.end());
  });
  EXPECT_EQ(icon, FakePlatform::ICON);
  // Guards the size() - 2 below, which would wrap around for a shorter menu.
  ASSERT_GE(menu.size(), 2u);
  const MenuItem& separator = menu[menu.size() - 2];
  const MenuItem& about = menu.back();
  EXPECT_EQ(separator.flags & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(about.flags & MF_SEPARATOR, 0u);
  EXPECT_EQ(about.id, 0x0010u);
  EXPECT_EQ(about.text, "Quorvex \uC815\uBCF4(&A)...");
  // The window system's own items come first; Close is one of them.
  EXPECT_TRUE(std::any_of(menu.begin(), menu.end(),
                          [](const MenuItem& item) { return item.id == SC_CLOSE; }));
  // No EndModal entry appears because the script ends without closing the dialog. Both icons are
  // set after the modal run begins.
  EXPECT_EQ(
      JournalFrom("RunModal 102"),
      (std::vector<std::string>{"RunModal 102", "SetIcon big", "SetIcon small", "Destroyed 102"}));
}

// Covers the two ways the text can be absent: no string table entry at all, and an entry whose
// text is empty. Either way not even the separator may be added.
TEST(MainDialogResourcesTest, MissingOrEmptyAboutStringAddsNothingToTheSystemMenu) {
  const ResourceModule& real = QuorvexResources();
  static constexpr StringResource EMPTY_ABOUT[] = {{IDS_ABOUTBOX, ""}};
  for (std::span<const StringResource> strings :
       {std::span<const StringResource>{}, std::span<const StringResource>(EMPTY_ABOUT)}) {
    // Borrows everything but the strings from the real resources, so the About text is the only
    // difference from the normal start.
    ResourceModule module{real.dialogs, strings, real.icons, real.version};
    FakePlatform platform(module);
    size_t items = 0;
    platform.scripts[IDD_QUORVEX_DIALOG] = [&](DialogEx& dialog) {
      items = dialog.GetSystemMenu(false)->Items().size();
    };
    CQuorvexDlg dialog(platform, {});
    dialog.DoModal();
    // The yardstick is the system menu that the dialog's style alone produces, not a fixed number,
    // so the test survives a change of style.
    EXPECT_EQ(items,
              DefaultSystemMenu(FindDialog(module, IDD_QUORVEX_DIALOG)->style).Items().size());
  }
}

// ---- System commands ------------------------------------------------------------------------

struct SysCommandCase {
  uint32_t id;
  bool opensAbout;
};

class SysCommandTest : public MainDialogTest, public testing::WithParamInterface<SysCommandCase> {};

// The low four bits of a system command id are reserved for the system's own use, so they are
// dropped before the comparison. 0x001F becomes 0x0010 and opens the About box, while 0x000F
// becomes 0 and does not. 0x8010 keeps its high bit and so must not match either.
TEST_P(SysCommandTest, AboutIdIsComparedWithItsLowFourBitsMasked) {
  const SysCommandCase& c = GetParam();
  Run([&](DialogEx& dialog) { dialog.SendMessage(WM_SYSCOMMAND, c.id, 0); });
  // The count turns into true when it is not zero.
  bool aboutRan = std::count(platform.journal.begin(), platform.journal.end(), "RunModal 100");
  EXPECT_EQ(aboutRan, c.opensAbout) << std::hex << c.id;
  // The journal writes the id in decimal and with its low bits intact: 0x0020 is looked up as
  // "DefaultSysCommand 32". An id is either handled or passed on, never both.
  bool passedOn = std::count(platform.journal.begin(), platform.journal.end(),
                             "DefaultSysCommand " + std::to_string(c.id));
  EXPECT_EQ(passedOn, !c.opensAbout) << std::hex << c.id;
  EXPECT_FALSE(platform.Ended(IDD_QUORVEX_DIALOG));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, SysCommandTest,
    testing::Values(SysCommandCase{0x0010, true}, SysCommandCase{0x0011, true},
                    SysCommandCase{0x001F, true}, SysCommandCase{0x0000, false},
                    SysCommandCase{0x000F, false}, SysCommandCase{0x0020, false},
                    SysCommandCase{0x8010, false}, SysCommandCase{SC_MINIMIZE, false},
                    SysCommandCase{SC_RESTORE, false}));

// The About box runs as a second modal dialog inside the main dialog's handler. Its IDOK must end
// the inner run only.
TEST_F(MainDialogTest, AboutBoxEndsAndTheMainDialogCarriesOn) {
  platform.scripts[IDD_ABOUTBOX] = [](DialogEx& about) {
    about.SendMessage(WM_COMMAND, MakeCommandParam(IDOK, BN_CLICKED));
  };
  Run([](DialogEx& dialog) { dialog.SendMessage(WM_SYSCOMMAND, 0x0010, 0); });
  EXPECT_EQ(platform.Result(IDD_ABOUTBOX), IDOK);
  EXPECT_FALSE(platform.Ended(IDD_QUORVEX_DIALOG));
}

// ---- Painting -------------------------------------------------------------------------------

struct IconCentreCase {
  // The last two numbers are the expected top left corner of the icon.
  int clientWidth, clientHeight, iconWidth, iconHeight, x, y;
};

class IconicPaintTest : public MainDialogTest,
                        public testing::WithParamInterface<IconCentreCase> {};

// The expected corner is (client size - icon size + 1) / 2 on each axis. A client width of 160
// with an icon 48 wide gives 113 / 2 = 56, and a height of 36 with an icon 16 high gives 21 / 2 =
// 10. A client area smaller than the icon makes the dividend negative, where C++ division rounds
// toward zero; a shift would round down and move the icon by one pixel.
TEST_P(IconicPaintTest, DrawsTheIconCentredWithTruncationTowardZero) {
  const IconCentreCase& c = GetParam();
  platform.iconic = true;
  platform.clientRect = {0, 0, c.clientWidth, c.clientHeight};
  platform.iconWidth = c.iconWidth;
  platform.iconHeight = c.iconHeight;
  Run([](DialogEx& dialog) { dialog.SendMessage(WM_PAINT); });

  // Must stop the test on failure, because the lines below index the first drawn icon.
  ASSERT_EQ(platform.drawnIcons.size(), 1u);
  EXPECT_EQ(platform.drawnIcons[0].x, c.x);
  EXPECT_EQ(platform.drawnIcons[0].y, c.y);
  EXPECT_EQ(platform.drawnIcons[0].icon, FakePlatform::ICON);
  // The background behind the icon is erased inside the paint context, before the icon.
  auto paint = JournalFrom("BeginPaint");
  ASSERT_GE(paint.size(), 2u);
  EXPECT_EQ(paint[1], "EraseIconBackground");
  EXPECT_EQ(std::count(paint.begin(), paint.end(), "EndPaint"), 1);
  // If no icon was drawn the first search yields the end of the list, which is not before
  // EndPaint, so this also fails when DrawIcon is missing.
  EXPECT_LT(std::find(paint.begin(), paint.end(), "DrawIcon"),
            std::find(paint.begin(), paint.end(), "EndPaint"));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, IconicPaintTest,
    testing::Values(IconCentreCase{100, 100, 32, 32, 34, 34},  // 69 / 2
                    IconCentreCase{101, 64, 32, 32, 35, 16},   // 70 / 2, 33 / 2
                    IconCentreCase{30, 31, 32, 32, 0, 0},      // -1 / 2 is 0, not -1
                    IconCentreCase{0, 1, 32, 32, -15, -15},    // -31 / 2 is -15, not -16
                    IconCentreCase{160, 36, 48, 16, 56, 10}));

// The platform's iconic flag is left at its default here; the paint message must then go to the
// default handling without opening a paint context.
TEST_F(MainDialogTest, PaintingWhileNotMinimisedIsTheDefault) {
  Run([](DialogEx& dialog) { dialog.SendMessage(WM_PAINT); });
  EXPECT_TRUE(platform.drawnIcons.empty());
  EXPECT_EQ(std::count(platform.journal.begin(), platform.journal.end(), "DefaultPaint"), 1);
  EXPECT_EQ(std::count(platform.journal.begin(), platform.journal.end(), "BeginPaint"), 0);
}

TEST_F(MainDialogTest, DragIconIsTheDialogsIcon) {
  MessageResult dragIcon = 0;
  Run([&](DialogEx& dialog) { dragIcon = dialog.SendMessage(WM_QUERYDRAGICON); });
  EXPECT_EQ(dragIcon, static_cast<MessageResult>(FakePlatform::ICON));

  // A dialog without its own answer has no drag icon.
  FakePlatform other;
  // dragIcon still holds the main dialog's icon at this point, so the final 0 can only come from
  // the About box's answer.
  other.scripts[IDD_ABOUTBOX] = [&](DialogEx& about) {
    dragIcon = about.SendMessage(WM_QUERYDRAGICON);
  };
  CAboutDlg about(other);
  about.DoModal();
  EXPECT_EQ(dragIcon, 0);
}

// ---- Buttons and endings --------------------------------------------------------------------

TEST_F(MainDialogTest, EachButtonRunsItsCommandOnceAndChangesNothingVisible) {
  size_t journalBefore = 0;
  size_t journalAfter = 0;
  // Both sizes are taken inside the script, because opening and closing the dialog write journal
  // entries of their own.
  Run([&](DialogEx& dialog) {
    journalBefore = platform.journal.size();
    dialog.SendMessage(WM_COMMAND, MakeCommandParam(IDC_BTN_ZIP, BN_CLICKED));
    EXPECT_EQ(zipRuns, 1);
    EXPECT_EQ(unzipRuns, 0);
    dialog.SendMessage(WM_COMMAND, MakeCommandParam(IDC_BTN_UNZIP, BN_CLICKED));
    EXPECT_EQ(zipRuns, 1);
    EXPECT_EQ(unzipRuns, 1);
    // Other notifications from the buttons are not presses.
    dialog.SendMessage(WM_COMMAND, MakeCommandParam(IDC_BTN_ZIP, 6));
    journalAfter = platform.journal.size();
  });
  EXPECT_EQ(zipRuns, 1);
  EXPECT_EQ(unzipRuns, 1);
  EXPECT_EQ(journalAfter, journalBefore) << "a command asked the window system for something";
  EXPECT_FALSE(platform.Ended(IDD_QUORVEX_DIALOG));
}

struct EndingCase {
  // Serves both as the failure message and, stripped to letters and digits, as the test's name, so
  // no two cases may reduce to the same text.
  const char* what;
  std::function<void(DialogEx&)> action;
  MessageResult result;
};

class EndingTest : public MainDialogTest, public testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, EndsTheDialog) {
  const EndingCase& c = GetParam();
  Run(c.action);
  EXPECT_EQ(result, c.result) << c.what;
  // No way of closing the dialog may run a command on the side.
  EXPECT_EQ(zipRuns + unzipRuns, 0) << c.what;
}

// Enter follows the focus and falls back to OK, whereas Escape gives IDCANCEL even with the focus
// on OK. The close box is also tried with a low bit set, since those bits do not belong to the
// command id.
INSTANTIATE_TEST_SUITE_P(
    Ways, EndingTest,
    testing::Values(
        EndingCase{"OK", [](DialogEx& d) { d.SendMessage(WM_COMMAND, MakeCommandParam(IDOK, 0)); },
                   IDOK},
        EndingCase{"Cancel",
                   [](DialogEx& d) { d.SendMessage(WM_COMMAND, MakeCommandParam(IDCANCEL, 0)); },
                   IDCANCEL},
        EndingCase{"Enter with the focus on no button",
                   [](DialogEx& d) { d.HandleDialogKey(DialogKey::ENTER, ID_NONE); }, IDOK},
        EndingCase{"Enter with the focus on Cancel",
                   [](DialogEx& d) { d.HandleDialogKey(DialogKey::ENTER, IDCANCEL); }, IDCANCEL},
        EndingCase{"Escape", [](DialogEx& d) { d.HandleDialogKey(DialogKey::ESCAPE, IDOK); },
                   IDCANCEL},
        EndingCase{"the close box", [](DialogEx& d) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); },
                   IDCANCEL},
        EndingCase{"the close box, low bits set",
                   [](DialogEx& d) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE | 0x2, 0); }, IDCANCEL},
        EndingCase{"WM_CLOSE", [](DialogEx& d) { d.SendMessage(WM_CLOSE); }, IDCANCEL}),
    [](const testing::TestParamInfo<EndingCase>& info) {
      // GoogleTest does not accept spaces or punctuation in a parameter's name, so only letters
      // and digits are kept: "the close box, low bits set" becomes "thecloseboxlowbitsset".
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// Both presses happen in one run, so the first must leave the dialog open for the second to work.
TEST_F(MainDialogTest, EnterOnAFocusedCommandButtonPressesItInsteadOfOk) {
  Run([](DialogEx& dialog) {
    dialog.HandleDialogKey(DialogKey::ENTER, IDC_BTN_ZIP);
    dialog.HandleDialogKey(DialogKey::ENTER, IDC_BTN_UNZIP);
  });
  EXPECT_EQ(zipRuns, 1);
  EXPECT_EQ(unzipRuns, 1);
  EXPECT_FALSE(platform.Ended(IDD_QUORVEX_DIALOG));
}

struct AboutEndingCase {
  const char* what;
  std::function<void(DialogEx&)> action;
};

class AboutEndingTest : public testing::TestWithParam<AboutEndingCase> {};

TEST_P(AboutEndingTest, EndsTheAboutBox) {
  FakePlatform platform;
  platform.scripts[IDD_ABOUTBOX] = GetParam().action;
  CAboutDlg about(platform);
  // Only the fact that the run ended is checked, not which result it gave.
  EXPECT_NE(about.DoModal(), FakePlatform::NOT_ENDED) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AboutEndingTest,
    testing::Values(
        AboutEndingCase{"OK",
                        [](DialogEx& d) { d.SendMessage(WM_COMMAND, MakeCommandParam(IDOK, 0)); }},
        AboutEndingCase{"Enter", [](DialogEx& d) { d.HandleDialogKey(DialogKey::ENTER, IDOK); }},
        AboutEndingCase{"Escape",
                        [](DialogEx& d) { d.HandleDialogKey(DialogKey::ESCAPE, IDOK); }}));

}  // namespace
}  // namespace quorvex
