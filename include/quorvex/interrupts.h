// What a program does when it is interrupted while the library writes files.
#pragma once

#include "quorvex/export.h"

namespace quorvex {

// From this call on, SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break and closing the
// console) remove every temporary file and every partly extracted file the library has made and
// not yet put in place, and end the process with exit status 130. Files that existed before are
// left as they were. Call it once, before starting other threads; a signal the process was started
// with ignored (SIGHUP under nohup) stays ignored. Without it, the library installs no handler.
QUORVEX_API void RemoveUnfinishedFilesOnInterrupt();

}  // namespace quorvex
