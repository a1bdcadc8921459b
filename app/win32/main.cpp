// quorvex-dialog.exe: the native Windows dialog program. The application object runs the main
// dialog from the resource script and ends the program when it closes.
#include "app/quorvex_app.h"
#include "app/win32/win32_platform.h"
#include "app/win32/window_system.h"
#include "harness/commands.h"

namespace {

constinit const quorvex::CQuorvexApp theApp({&quorvex::OnBtnZipClicked,
                                             &quorvex::OnBtnUnzipClicked});

}  // namespace

// A GUI-subsystem program: the C runtime's start-up calls main as it would on a console.
int main() {
  quorvex::Win32Platform platform(quorvex::win32ui::ProgramModule());
  return theApp.Run(platform);
}
