#include "cli/path_groups.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace quorvex::cli {
namespace {

// FNV-1a, 64 bits, over the ASCII-lowercased bytes: a digest that each byte extends, so the digest
// of every folder on a path falls out on the way to the whole path's.
constexpr uint64_t kDigestStart = 0xcbf29ce484222325;
constexpr uint64_t kDigestPrime = 0x100000001b3;

uint64_t Extend(uint64_t digest, char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return (digest ^ static_cast<unsigned char>(c)) * kDigestPrime;
}

}  // namespace

void PathGrouping::Add(std::string_view path, bool isDirectory) {
  uint64_t digest = kDigestStart;
  uint64_t folder = kDigestStart;
  for (const char c : path) {
    if (c == '/') folders_.insert(folder = digest);
    digest = Extend(digest, c);
  }
  keys_.push_back(digest);
  folderOf_.push_back(static_cast<uint32_t>(folder ^ (folder >> 32)));
  isFile_.push_back(!isDirectory);
}

PathGroups PathGrouping::Finish() {
  const size_t count = keys_.size();
  PathGroups groups;
  groups.folders = std::move(folderOf_);
  groups.order.resize(count);
  std::iota(groups.order.begin(), groups.order.end(), size_t{0});
  bool fileOnAPath = false;
  for (size_t i = 0; i < count && !fileOnAPath; ++i)
    fileOnAPath = isFile_[i] && folders_.contains(keys_[i]);
  if (fileOnAPath) {
    groups.starts = {0, count};
  } else if (count != 0) {
    // Entries of one path next to each other, in archive order; then each takes its group's
    // first entry as its leader, and the groups go in the order of their leaders.
    std::vector<size_t>& order = groups.order;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return keys_[a] != keys_[b] ? keys_[a] < keys_[b] : a < b;
    });
    // The leaders take the digests' place, which the runs no longer need once they are marked.
    std::vector<bool> runStart(count);
    for (size_t j = 0; j < count; ++j)
      runStart[j] = j == 0 || keys_[order[j]] != keys_[order[j - 1]];
    std::vector<uint64_t>& leader = keys_;
    for (size_t j = 0, first = 0; j < count; ++j) {
      if (runStart[j]) first = order[j];
      leader[order[j]] = first;
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return leader[a] != leader[b] ? leader[a] < leader[b] : a < b;
    });
    for (size_t j = 0; j < count; ++j)
      if (j == 0 || leader[order[j]] != leader[order[j - 1]]) groups.starts.push_back(j);
    groups.starts.push_back(count);
  }
  *this = {};
  return groups;
}

}  // namespace quorvex::cli
