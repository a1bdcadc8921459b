// The walk behind the public TreeWalk, which Writer::AddTree drives as well. Apart from TreeWalk's
// state so that its parts stay out of the shared library's exports.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvex/tree_walk.h"
#include "quorvex/writer.h"

namespace quorvex::library {

class FolderWalk {
 public:
  explicit FolderWalk(WalkOptions walkOptions);

  // A path to walk under `name` ("" : its contents at the top, without an entry of its own; a
  // trailing '/' ignored).
  void Add(std::string name, std::filesystem::path path);
  // The next entry, in the order WalkOptions asks for.
  bool Next(Source& source, uint64_t* size);
  // Leaves out the writer's own file at `path` beside the archive although it was there when the
  // walk was made (a writer that walks after its Create made its temporary archive).
  void LeaveOutScratch(const std::filesystem::path& path);

 private:
  using NativeString = std::filesystem::path::string_type;

  // What a folder's listing says of one child (no question to the file system for most of them).
  struct Child {
    std::filesystem::path name;
    std::filesystem::file_type listed = std::filesystem::file_type::unknown;
  };
  // A folder being walked: its sorted listing and the next child to visit.
  struct Frame {
    std::filesystem::path path;
    std::string name;
    std::filesystem::path identity;  // its canonical path
    std::vector<Child> children;
    size_t next = 0;
  };
  struct Root {
    std::string name;
    std::filesystem::path path;
  };
  struct Planned {
    Source source;
    uint64_t size = 0;
    bool sized = true;  // false: a regular file whose size is asked only if Next is asked for it
  };

  bool NextInWalkOrder(Source& source, uint64_t* size);
  bool IsScratchName(const std::filesystem::path& component) const;
  bool IsScratch(const std::filesystem::path& folder, const std::filesystem::path& component) const;
  bool Excluded(const std::string& name) const;
  bool IsTheArchive(const std::filesystem::path& path, std::optional<uintmax_t> size) const;
  bool MayBeTheArchive(const std::filesystem::path& component) const;
  static void HandOut(Planned& planned, Source& source, uint64_t* size);
  void Notify(WalkProblem problem, const std::string& name, std::string_view why) const;
  void Visit(const std::filesystem::path& path, const std::string& name,
             std::filesystem::file_type listed = std::filesystem::file_type::unknown,
             std::filesystem::path identity = {});
  void OpenFolder(const std::filesystem::path& path, const std::string& name,
                  std::filesystem::path identity);

  WalkOptions options_;
  bool storeLinks_ = false;                       // a link is a link entry, not what it names
  std::optional<std::filesystem::path> archive_;  // the target, when it exists already
  std::optional<uintmax_t> archiveSize_;  // its size, when known: a file of another size is not it
  // The archive's own name, and whether it has other names: a listed file of another name is then
  // not it, and needs no question to the file system.
  NativeString archiveName_;
  bool archiveHasOtherNames_ = true;
  // The folder where the writer's scratch files go (its temporary archive, an entry too large to
  // keep in memory), the archive's own name as the system spells it, and the names of that shape
  // already there when the walk was made: those are sources, the writer's are not.
  std::optional<std::filesystem::path> scratchFolder_;
  NativeString scratchTarget_;
  std::set<NativeString> scratchBefore_;
  std::set<NativeString> openFolders_;  // canonical paths: a link loop comes back to one of these
  std::vector<Root> roots_;
  size_t nextRoot_ = 0;
  std::vector<Frame> frames_;    // the folders open, innermost last
  std::deque<Planned> found_;    // entries met, not yet handed out
  std::set<std::string> names_;  // with several roots: the names handed out (each once)
  // With WalkOptions::nameOrder, the whole walk sorted, made at the first Next.
  std::optional<std::deque<Planned>> ordered_;
};

}  // namespace quorvex::library
