// Files that an interrupted process removes on its way out.
//
// A temporary file (the writer's archive before it is renamed into place, an entry spilled to
// disk, an extracted file waiting to replace an existing one) and a file extracted under its own
// name that is not complete yet are registered here from the moment they exist until they are
// renamed into place, kept or removed. Once InstallInterruptHandlers has run, SIGINT, SIGTERM and
// SIGHUP (on Win32 the console's Ctrl+C, Ctrl+Break and close) remove every registered file and
// end the process with kInterruptedExit; what existed before is never registered, so it stays.
//
// The table is fixed (no allocation, nothing a signal handler could not touch): a file whose name
// is too long for it, or that finds every slot taken, is simply not registered. Until the handlers
// are installed nothing is registered and the calls cost nothing.
#pragma once

#include <filesystem>

namespace quorvex::platform {

inline constexpr int kInterruptedExit = 130;

// A `folder` argument naming the process's current folder (relative or absolute names); otherwise
// it is an open directory's descriptor (POSIX), which stays open while the name is registered.
inline constexpr int kCurrentFolder = -100;

using NativeChar = std::filesystem::path::value_type;

// Reserves a registration for `name` in `folder` before the file is created, and holds an
// interrupt off until the creation is over: between the file's creation and its registration
// there is no moment at which an interrupt would leave it behind. Call Created() once the file
// exists (exclusively created: it is ours); otherwise the reservation ends with the object.
class InterruptRemoval {
 public:
  InterruptRemoval(int folder, const NativeChar* name);
  ~InterruptRemoval();
  InterruptRemoval(const InterruptRemoval&) = delete;
  InterruptRemoval& operator=(const InterruptRemoval&) = delete;

  void Created();

 private:
  int slot_ = -1;
};

// The file is renamed, removed or complete: an interrupt no longer removes it.
void UnregisterRemoval(int folder, const NativeChar* name);

// Installs the handlers, once, before other threads start. A signal the process was started with
// ignored (SIGHUP under nohup) stays ignored.
void InstallInterruptHandlers();

}  // namespace quorvex::platform
