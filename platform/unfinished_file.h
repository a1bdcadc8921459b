// A file being written that takes its name only once it is complete: an archive on its way to
// replace its target, an extracted file, an entry's bytes waiting to be copied into an archive.
//
// On Linux the file is made unnamed (O_TMPFILE) in its target's folder and given its name at the
// end (linked into place): until then it has no name at all, so no way the process ends, SIGKILL
// included, leaves anything behind. Where the file system refuses unnamed files, and always on
// Windows, it is made under a temporary name beside the target (temporary_name.h), or, for a new
// file, under its own name, and registered for removal on an interrupt (interrupt.h) until it is
// placed or discarded; the place it takes is the same.
//
// Invariants:
// - An existing file at the target is only ever replaced in one step by the complete file (a
//   rename), never truncated or written through; a link there is replaced, never followed.
// - A file that is not placed is gone once the object is: discarded, or destroyed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/file.h"

namespace quorvex::platform {

class UnfinishedFile {
 public:
  // Whether the file is meant to replace what stands at its name, or to take a free name.
  enum class Target { kNew, kReplace };
  // How it is made: unnamed where the file system allows, or always named (for callers whose
  // observers look for the named temporary file).
  enum class Naming { kUnnamedWhereAble, kNamed };

  // A file for `target` (a path), made in its folder.
  static std::optional<UnfinishedFile> Beside(const std::filesystem::path& target, Target kind,
                                              Naming naming = Naming::kUnnamedWhereAble);

  UnfinishedFile(UnfinishedFile&&) noexcept;
  UnfinishedFile& operator=(UnfinishedFile&&) noexcept;
  ~UnfinishedFile();  // discards a file not placed

  // The file to write. Closing it is Place's or Discard's business.
  File& file();
  // The temporary file's path, when it has a name apart from its target's (empty otherwise).
  const std::filesystem::path& TemporaryPath() const;
  // True when the file has no name until it is placed.
  bool Unnamed() const;

  // What Place did.
  enum class Placed {
    kPlaced,  // the file is at its name, complete, and closed
    kExists,  // (Target::kNew) something took the name meanwhile: nothing changed, the file is
              // still open and may be placed again with `replace`
    kFailed,  // a write could not be completed, or the name could not be given: the file is gone
  };
  // Flushes the file and gives it its name: with `replace` (or Target::kReplace) whatever stands
  // there goes in the same step.
  Placed Place(bool replace = false);
  // Removes the file; the target stays as it was.
  void Discard();
  // A second handle for reading the whole file from its start, once what was written is flushed
  // (an entry's bytes copied into the archive). None when the bytes could not be flushed.
  std::optional<File> OpenForReading();

  // What the system's side keeps (unfinished_file in file.cpp / win32_file.cpp).
  struct State;

 private:
  friend class Directory;
  explicit UnfinishedFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvex::platform
