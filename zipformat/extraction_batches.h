// Cutting a run of files to extract into batches for several jobs.
//
// Jobs creating and renaming files in one folder wait for each other on the folder's lock (on
// ext4, 20,000 files of 100 bytes in 20 folders took 3 times as long handed out one by one as in
// whole folders, and a third longer in batches of 256). So a job takes a run of files in archive
// order that ends where their folder changes: each job works in a folder of its own, and a folder
// is shared only where it holds more than a job's share of the files, or where the files are
// large enough that decoding them outweighs making them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

// A batch never ends for its count below this many items.
inline constexpr size_t kFewestItemsPerBatch = 256;
// A batch ends once it holds this many bytes of data: one large file is a batch of its own.
inline constexpr uint64_t kMostBytesPerBatch = uint64_t{1} << 20;

// Batches of items 0 .. count-1 as [first, end) ranges in order. `folderOf(i)` names the folder
// that item i writes in (the text before its last separator, or anything equal exactly when the
// folders are), `bytesOf(i)` its data.
template <typename FolderOf, typename BytesOf>
std::vector<std::pair<size_t, size_t>> BatchesByFolder(size_t count, unsigned jobs,
                                                       FolderOf folderOf, BytesOf bytesOf) {
  jobs = std::max(jobs, 1u);
  const size_t mostItems = std::max(kFewestItemsPerBatch, (count + jobs - 1) / jobs);
  std::vector<std::pair<size_t, size_t>> batches;
  size_t start = 0;
  uint64_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > start &&
        (i - start >= mostItems || bytes >= kMostBytesPerBatch || folderOf(i) != folderOf(start))) {
      batches.emplace_back(start, i);
      start = i;
      bytes = 0;
    }
    bytes += bytesOf(i);
  }
  if (start < count) batches.emplace_back(start, count);
  return batches;
}

// The folder part of a path whose components are separated by '/': the text before the last one.
inline std::string_view FolderOfPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace quorvex
