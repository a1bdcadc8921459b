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
  for (DialogResult ending : {IDOK, IDCANCEL}) {
    FakePlatform platform;
    platform.mainResult = ending;
    const CQuorvexApp app({});

    EXPECT_EQ(app.Run(platform), 0);

    const std::vector<std::string> expected{
        "InitCommonControls size=8 classes=255",
        "RegisterRestart",
        "LoadIcon 128",
        "RunModal 102",
        "SetIcon big",
        "SetIcon small",
        "Destroyed 102",
    };
    // Nothing follows the dialog: the program ends with it.
    EXPECT_EQ(platform.journal, expected) << ending;
  }
}

TEST(QuorvexAppTest, MainDialogThatCannotRunStillEndsTheProgram) {
  // The result of the modal run is not examined, a failed run included.
  const ResourceModule& real = QuorvexResources();
  ResourceModule noDialogs{{}, real.strings, real.icons, real.version};
  FakePlatform platform(noDialogs);
  const CQuorvexApp app({});
  EXPECT_EQ(app.Run(platform), 0);
  EXPECT_EQ(platform.journal.back(), "RunModal 102");
}

TEST(QuorvexAppTest, CommandsGivenToTheApplicationReachTheButtons) {
  zipRuns = 0;
  FakePlatform platform;
  platform.script = [](CQuorvexDlg& dialog) {
    dialog.OnBtnZipClicked();
    dialog.OnBtnUnzipClicked();  // unbound: does nothing
  };
  const CQuorvexApp app({&CountZip, nullptr});
  EXPECT_EQ(app.Run(platform), 0);
  EXPECT_EQ(zipRuns, 1);
}

}  // namespace
}  // namespace quorvex
