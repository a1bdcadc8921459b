/*
 * Finds the files that make up a split archive and reads them as one. FindParts derives the
 * sibling names from the given path and lists the parts in reading order; PartedFile::Open opens
 * that list and records where each part starts in the whole. ReadAt then takes the lock, seeks if
 * the last read ended elsewhere, and lets Read run on from part to part. The current part, the
 * position and the files' own positions are shared state that belongs under that lock.
 */
#include "reader/split_source.h"

#include <algorithm>
#include <cstdio>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
  return platform::GetPathKind(path) == platform::PathKind::kRegularFile;
}

// "name.z01": two digits at least, as `zip -s` numbers them.
fs::path NumberedSibling(const fs::path& path, const char* format, uint32_t number) {
  char extension[16];
  std::snprintf(extension, sizeof extension, format, number);
  fs::path sibling = path;
  // Replaces the last extension only: name.zip.001 becomes name.zip.002, and name.zip becomes
  // name.z01.
  sibling.replace_extension(extension);
  return sibling;
}

// The most parts a set is looked for in: 7-Zip's three digits, and as many `zip -s` disks.
constexpr uint32_t kMostParts = 999;

// The extension includes its dot, so ".001" passes while ".zip" and ".0001" do not.
bool IsVolumeNumber(const std::string& extension) {
  return extension.size() == 4 && std::all_of(extension.begin() + 1, extension.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path PartSet::DiskPath(uint32_t disk, uint32_t diskCount) const {
  const fs::path& last = parts.back();
  // The last disk is the .zip itself; of three disks, 0 and 1 are .z01 and .z02. The path is built
  // without looking whether the file exists, so it can name an absent disk. `parts` must not be
  // empty.
  if (disk + 1 >= diskCount) return last;
  return NumberedSibling(last, ".z%02u", disk + 1);
}

PartSet FindParts(const fs::path& path) {
  PartSet set;
  const std::string extension = path.extension().string();
  if (IsVolumeNumber(extension)) {
    // name.zip.001, .002, ...: consecutive from 001; a later volume behind a gap names the gap.
    for (uint32_t n = 1; n <= kMostParts; ++n) {
      const fs::path volume = NumberedSibling(path, ".%03u", n);
      if (Exists(volume)) {
        if (!set.missing.empty()) break;
        set.parts.push_back(volume);
        continue;
      }
      if (!set.missing.empty() || n == kMostParts) break;
      set.missing = volume;
      // Only a later volume makes this one missing rather than past the end.
      bool later = false;
      // Looks at most eight numbers past the gap. With .001, .002 and .004 present, .003 is
      // missing; with .001 and .002 alone nothing is found up to .011, and the set simply ends.
      for (uint32_t m = n + 1; m <= std::min(kMostParts, n + 8) && !later; ++m) {
        later = Exists(NumberedSibling(path, ".%03u", m));
      }
      if (!later) set.missing.clear();
      break;
    }
    // Keeps `parts` from being empty when .001 is absent; `missing` may still name it.
    if (set.parts.empty()) set.parts.push_back(path);
    return set;
  }
  if (extension == ".zip" || extension == ".ZIP") {
    // Stops one short of kMostParts to leave room for the .zip, which is added last because it is
    // the final disk. An absent number ends the search without setting `missing`.
    for (uint32_t n = 1; n < kMostParts; ++n) {
      const fs::path disk = NumberedSibling(path, ".z%02u", n);
      if (!Exists(disk)) break;
      set.parts.push_back(disk);
    }
    set.diskNumbered = !set.parts.empty();
  }
  set.parts.push_back(path);
  return set;
}

std::shared_ptr<PartedFile> PartedFile::Open(const std::vector<fs::path>& parts) {
  if (parts.empty()) return nullptr;
  auto file = std::make_shared<PartedFile>();
  // starts_ has one entry more than files_: parts of 100 and 50 bytes give 0, 100, 150.
  file->starts_.push_back(0);
  for (const fs::path& part : parts) {
    std::optional<platform::File> opened = platform::File::OpenForReading(part);
    if (!opened) return nullptr;
    const std::optional<uint64_t> size = opened->SeekToEnd();
    // Measuring left the file at its end; it goes back to 0 to agree with the initial position_
    // and current_.
    if (!size || !opened->SeekTo(0)) return nullptr;
    file->files_.push_back(std::move(*opened));
    file->starts_.push_back(file->starts_.back() + *size);
  }
  return file;
}

std::optional<uint64_t> PartedFile::PartStart(uint32_t disk) const {
  // Checked against files_, since the last entry of starts_ is the total size and not a part.
  if (disk >= files_.size()) return std::nullopt;
  return starts_[disk];
}

std::optional<size_t> PartedFile::ReadAt(uint64_t offset, std::span<std::byte> into) {
  const std::lock_guard<std::mutex> held(lock_);
  if (offset != position_ && !SeekTo(offset)) return std::nullopt;
  size_t total = 0;
  while (total < into.size()) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(into.size() - total, UINT32_MAX));
    const platform::Transfer moved = Read(into.data() + total, count);
    total += moved.count;
    if (!moved.ok) return std::nullopt;
    // A short read ends the loop and is returned as a smaller count; an error gives none, even if
    // some bytes arrived.
    if (moved.count < count) break;
  }
  return total;
}

bool PartedFile::SeekTo(uint64_t position) {
  if (position > Size()) return false;
  // The part whose bytes hold the position (the last part's end for the whole's end).
  const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, position);
  current_ = static_cast<size_t>(after - starts_.begin()) - 1;
  if (position == Size()) current_ = files_.size() - 1;
  if (!files_[current_].SeekTo(position - starts_[current_])) return false;
  position_ = position;
  return true;
}

platform::Transfer PartedFile::Read(void* buffer, uint32_t count) {
  platform::Transfer total{0, true};
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (total.count < count && current_ < files_.size()) {
    // Asks for the full rest and relies on the part's own end to cut it: at position 90 of parts
    // with 100 and 50 bytes, a read of 30 takes 10 here and 20 from the next part.
    const platform::Transfer moved =
        files_[current_].Read(bytes + total.count, count - total.count);
    total.count += moved.count;
    position_ += moved.count;
    if (!moved.ok) {
      total.ok = false;
      break;
    }
    if (position_ < starts_[current_ + 1] && moved.count > 0) continue;
    if (position_ < starts_[current_ + 1]) break;  // the part ended early: it shrank
    // The next part is rewound because an earlier read may have left it elsewhere.
    if (current_ + 1 >= files_.size() || !files_[current_ + 1].SeekTo(0)) break;
    ++current_;
  }
  return total;
}

}  // namespace quorvex
