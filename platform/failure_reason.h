// Why a file or folder could not be opened or created, in the system's own words.
//
// The calls of file.h and directory.h that open or create something answer with an empty
// optional on failure; the reason is kept beside, per thread, as errno is: the failing call notes
// it before it returns, and it stays until the thread's next noted failure. So a caller that has
// just seen such a call fail can tell the user "Permission denied" instead of guessing.
//
// Noting costs nothing on success. The reason is meaningful only right after a failed call of:
// File::OpenForReading, CreateForWriting, CreateNew and CreateTemporaryBeside, Directory::Open,
// OpenPath, CreateNew and CreateTemporaryBeside.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::platform {

// The reason the latest noted failure of this thread gave: the system's words ("Permission
// denied", "No space left on device") or the platform layer's own ("not a regular file"); empty
// when none was noted on this thread.
const std::string& LastFailureReason();

// `what` followed by ": " and LastFailureReason(), or `what` alone when there is no reason.
std::string WithFailureReason(std::string_view what);

// For the platform layer: notes the error of the system call that has just failed (errno, or
// GetLastError on Win32), or a reason of its own.
void NoteSystemFailure();
void NoteFailure(std::string_view reason);

}  // namespace quorvex::platform
