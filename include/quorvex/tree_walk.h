// TreeWalk: the entries that files and folders make, planned one at a time, as the sources that
// Writer::AddAll takes.
//
//   quorvex::WalkOptions options;
//   options.excludes = {"*.o"};
//   options.archive = "out.zip";  // never a source of itself
//   quorvex::TreeWalk walk(options);
//   walk.Add("src");
//   quorvex::Writer writer;
//   if (auto s = writer.Create("out.zip"); !s) return s;
//   writer.AddAll([&](quorvex::Source& source) { return walk.Next(source); });
//
// Guarantees:
// - Order: the paths as added; a folder's entry before its contents, and each folder's children
//   sorted by name (as the system spells names), so the same tree gives the same archive on every
//   run.
// - Each folder is listed when the walk reaches it, not before: a caller may hand the entries to a
//   writer that is already compressing the earlier ones.
// - Never a source: a path whose name or last component matches an exclusion (nor anything below
//   it); the archive (WalkOptions::archive), when it exists already; the files a Writer makes
//   beside the archive while the walk goes on (its temporary archive, entries too large for
//   memory), though a file of that shape that was there when the walk was made is a source.
// - Links: on POSIX a symbolic link, given or met in a folder, is a link entry (Source::symlink),
//   whatever it points at, nothing included; with WalkOptions::followLinks (and always on
//   Windows) it is the file or folder it names, and a link back to a folder above it is not
//   entered.
// - Devices, sockets and pipes are skipped, and so is a link to nothing that is followed; a path
//   that names nothing is not an entry: each is reported (WalkOptions::notice) and the walk goes
//   on.
// - Nothing throws: every problem is a notice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/export.h"
#include "quorvex/writer.h"

namespace quorvex {

// What the walk met that is not an entry.
enum class WalkProblem {
  kNotFound,          // a path given to Add names nothing
  kNotRegularFile,    // a device, socket or pipe: skipped
  kLinkToNothing,     // (links followed) a link whose target does not exist: skipped
  kLinkLoop,          // (links followed) a link back to a folder above it: its entry kept, not
                      // entered
  kUnreadableFolder,  // a folder whose listing failed: its entry kept, its children as listed
};

struct WalkNotice {
  WalkProblem problem = WalkProblem::kNotFound;
  std::string_view name;  // the entry name it would have had (valid during the call)
  // In plain words: "not found", "not a regular file", "a link to nothing", "a link back to a
  // folder above it", "cannot read the folder".
  std::string_view why;
};

// Called for each problem as the walk meets it, on the thread that called Next.
using WalkNoticeCallback = std::function<void(const WalkNotice&)>;

struct WalkOptions {
  // Shell-style globs (see MatchesGlob) against an entry's whole name and its last component: a
  // match leaves the path out, and a folder's contents with it.
  std::vector<std::string> excludes;
  // False: a folder is a directory entry only, its contents are not walked.
  bool recurse = true;
  // False: a symbolic link is a link entry (Source::symlink), as other Unix archivers store it;
  // true: the file or folder it names. Windows always follows links.
  bool followLinks = false;
  // True: the whole walk comes in byte order of the stored names (a directory's name with its
  // '/'), rather than each folder before its contents: the order depends on the names alone,
  // not on the order of the paths added. The walk is then planned whole at the first Next.
  bool nameOrder = false;
  // The archive being written (empty: none): left out, with the writer's files beside it.
  std::filesystem::path archive;
  WalkNoticeCallback notice;
};

class QUORVEX_API TreeWalk {
 public:
  // Notes the archive, and the files of the writer's shape already beside it: make the walk
  // before the writer is created.
  explicit TreeWalk(WalkOptions options = {});
  ~TreeWalk();
  TreeWalk(TreeWalk&&) noexcept;
  TreeWalk& operator=(TreeWalk&&) noexcept;
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // Adds a path to walk (relative paths are taken from the current directory), named after the
  // path: its components with '/', without a root, "." or ".." ("./src/../a" is "src/a"; "." is
  // its contents at the top, without an entry of its own). Add every path before the first Next:
  // with several paths, a name two of them give is planned once.
  void Add(const std::filesystem::path& path);
  // As above, with the entry name given: `name` is the path's own entry ("" : its contents at
  // the top), a trailing '/' ignored.
  void Add(std::string_view name, const std::filesystem::path& path);

  // Fills `source` with the next entry and returns true, or returns false at the walk's end. With
  // `size`, sets it to a file's size as the walk saw it (0 for folders and links).
  bool Next(Source& source, uint64_t* size = nullptr);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Shell-style pattern match: '*' any run of characters ('/' too), '?' one character, "[a-z]",
// "[!0-9]" or "[^0-9]" one of a set (an unclosed '[' is itself).
QUORVEX_API bool MatchesGlob(std::string_view pattern, std::string_view name);

}  // namespace quorvex
