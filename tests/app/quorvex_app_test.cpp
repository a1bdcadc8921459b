// The application's start-up and the end of the program, against a recording window system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/quorvex_app.h"
#include "tests/app/fake_platform.h"

namespace quorvex {
namespace {

using namespace ui;
using test::FakePlatform;

// The commands are plain function pointers with no state of their own, so the count lives at file
// level and carries over between tests.
int zipRuns = 0;
void CountZip() {
  ++zipRuns;
}

TEST(QuorvexAppTest, StartUpRunsInOrderAndEndsTheProgramWhenTheDialogCloses) {
  FakePlatform platform;
  bool mainWindowWasTheDialog = false;
  // The check has to run inside the script, while the dialog is modal: by the time RunApplication
  // returns, mainWindow is null again, as the last expectation shows.
  platform.scripts[IDD_QUORVEX_DIALOG] = [&](DialogEx& dialog) {
    mainWindowWasTheDialog = WinApp::Current()->mainWindow == &dialog;
    dialog.SendMessage(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED));
  };
  // RunApplication receives only the platform, so the application object must already exist when
  // it is called.
  CQuorvexApp app({});
  EXPECT_EQ(app.restartManagerSupportFlags, 1u);

  EXPECT_EQ(RunApplication(platform), 0);

  // The whole journal is compared, so a missing, extra or reordered step fails. The 2 in "EndModal
  // 102 2" is IDCANCEL, the command sent by the script.
  const std::vector<std::string> expected{
      "InitCommonControls size=8 classes=255",
      "RegisterRestart 1",
      "EnableControlContainer",
      "AttachShellManager",
      "SetVisualManager native",
      "SetProfileKey " + std::string(REGISTRY_KEY),
      "LoadIcon 128",
      "RunModal 102",
      "SetIcon big",
      "SetIcon small",
      "EndModal 102 2",
      "Destroyed 102",
      "DetachShellManager",
  };
  // No message loop follows: the program ends with the dialog.
  EXPECT_EQ(platform.journal, expected);
  EXPECT_TRUE(mainWindowWasTheDialog);
  EXPECT_EQ(app.registryKey, REGISTRY_KEY);
  EXPECT_EQ(app.mainWindow, nullptr);
}

// No script is registered here, so nothing ends the dialog. The last journal entry shows that the
// shell manager is still released.
TEST(QuorvexAppTest, DialogThatNeverEndsStillLetsTheStartUpFinish) {
  // The result of the modal run is not examined, a failed run included.
  FakePlatform platform;
  CQuorvexApp app({});
  EXPECT_EQ(RunApplication(platform), 0);
  EXPECT_EQ(platform.journal.back(), "DetachShellManager");
}

TEST(QuorvexAppTest, CommandsGivenToTheApplicationReachTheButtons) {
  // Reset here because this test has no fixture to do it.
  zipRuns = 0;
  FakePlatform platform;
  platform.scripts[IDD_QUORVEX_DIALOG] = [](DialogEx& dialog) {
    dialog.SendMessage(WM_COMMAND, MakeCommandParam(IDC_BTN_ZIP, BN_CLICKED));
    dialog.SendMessage(WM_COMMAND, MakeCommandParam(IDOK, BN_CLICKED));
  };
  CQuorvexApp app({&CountZip, nullptr});
  RunApplication(platform);
  EXPECT_EQ(zipRuns, 1);
  EXPECT_EQ(platform.Result(IDD_QUORVEX_DIALOG), IDOK);
}

TEST(QuorvexAppTest, HelpCommandFromTheDialogReachesTheApplication) {
  FakePlatform platform;
  platform.scripts[IDD_QUORVEX_DIALOG] = [](DialogEx& dialog) {
    dialog.HandleDialogKey(DialogKey::HELP, ID_NONE);
  };
  CQuorvexApp app({});
  RunApplication(platform);
  EXPECT_EQ(std::count(platform.journal.begin(), platform.journal.end(), "ShowHelp"), 1);
  // Asking for help must leave the dialog open.
  EXPECT_FALSE(platform.Ended(IDD_QUORVEX_DIALOG));
}

TEST(ShellManagerTest, AtMostOneExists) {
  FakePlatform platform;
  auto first = ShellManager::Create(platform);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ShellManager::Create(platform), nullptr);
  // Releasing the first manager frees the single place, so the next Create succeeds.
  first.reset();
  EXPECT_NE(ShellManager::Create(platform), nullptr);
}

TEST(QuorvexAppTest, ShellManagerThatCannotBeCreatedIsDoneWithout) {
  FakePlatform platform;
  // Holding this manager until the end of the test makes the application's own Create return null.
  // Its release comes after the counts below.
  auto occupying = ShellManager::Create(platform);
  CQuorvexApp app({});
  // Drops whatever the occupying manager wrote, so the counts cover the application's run only.
  platform.journal.clear();
  EXPECT_EQ(RunApplication(platform), 0);
  EXPECT_EQ(std::count(platform.journal.begin(), platform.journal.end(), "RunModal 102"), 1);
  EXPECT_EQ(std::count(platform.journal.begin(), platform.journal.end(), "AttachShellManager"), 0);
  EXPECT_EQ(std::count(platform.journal.begin(), platform.journal.end(), "DetachShellManager"), 0);
}

// An application that keeps running after its start-up gets the platform's message loop.
class LoopingApp : public WinApp {
 public:
  // Passes on the base class's answer, which sends RunApplication into the message loop. The
  // journal then holds that one entry, since no dialog start-up takes place.
  bool InitInstance() override { return WinApp::InitInstance(); }
};

TEST(WinAppTest, MessageLoopOnlyWhenTheStartUpAsksForIt) {
  FakePlatform platform;
  LoopingApp app;
  EXPECT_EQ(RunApplication(platform), 0);
  EXPECT_EQ(platform.journal, std::vector<std::string>{"RunMessageLoop"});
}

}  // namespace
}  // namespace quorvex
