// CQuorvexApp: the application object of the dialog program.
//
// Its start-up prepares the window system in a fixed order and runs the main dialog modally; the
// program ends as soon as the main dialog closes, however it is closed. It keeps no state between
// runs and reads or writes no settings.
#pragma once

#include "app/quorvex_dlg.h"
#include "app/ui_platform.h"

namespace quorvex {

class CQuorvexApp {
 public:
  // `commands` go to the main dialog's buttons.
  constexpr explicit CQuorvexApp(DialogCommands commands) : commands_(commands) {}

  // The program: start-up, in order: the common control classes; restart after a crash or an
  // update; the main dialog, run modally (its result is not examined, a failure to run it
  // included). Returns the program's exit status, 0.
  int Run(ui::UiPlatform& platform) const;

 private:
  DialogCommands commands_;
};

}  // namespace quorvex
