// Which entries of an extraction must be written by one job, in archive order: those that land on
// the same path. Kept as a few bytes per entry, so an extraction of a million entries plans in
// a few megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvex::cli {

// The entries' positions (0-based, in the order they were added) in groups: group g is
// order[starts[g]] .. order[starts[g + 1] - 1], each in archive order, and the groups ordered by
// their first entry. Every position is in exactly one group.
struct PathGroups {
  std::vector<size_t> order;
  std::vector<size_t> starts;  // one per group, and the end of the last
  // By position: 32 bits of the digest of the folder the entry lands in. Only the sharing out of
  // the work reads it (two folders that share them share a batch, which is all they cost).
  std::vector<uint32_t> folders;

  size_t GroupCount() const { return starts.empty() ? 0 : starts.size() - 1; }
  std::span<const size_t> Group(size_t group) const {
    return std::span(order).subspan(starts[group], starts[group + 1] - starts[group]);
  }
};

// Groups entries by where they land. Entries that land on the same path are extracted by one
// job, in archive order, as one job alone would do it: the last of them wins, a failing one
// removes only a file it created itself (its twin's file, written earlier, is only replaced by a
// complete one), and one whose name equals an earlier one's only through replaced bytes is
// refused (a reader remembers what it wrote). Landing paths are spelled alike ("./f", "a//f" and
// "a\\f" meet "f" and "a/f" there) and compared ignoring ASCII case, as some file systems do, by a
// 64-bit digest of each: two different paths that share a digest only share a job, which is
// slower, never wrong. Where a file entry's path is a folder on another entry's path, which of
// the two fails depends on their order: then one group holds everything.
class PathGrouping {
 public:
  // Adds the next entry, landing at `path` ('/' between components, as LandingPath spells it).
  void Add(std::string_view path, bool isDirectory);
  // The groups of the entries added so far; leaves the grouping empty.
  PathGroups Finish();

 private:
  std::vector<uint64_t> keys_;      // the digest of each entry's path
  std::vector<uint32_t> folderOf_;  // and 32 bits of the folder's
  std::vector<bool> isFile_;
  std::unordered_set<uint64_t> folders_;  // the digest of every folder on the way to an entry
};

}  // namespace quorvex::cli
