// Archives split into several files, read as one: the parts of a `zip -s` set (name.z01,
// name.z02, ..., name.zip, the end records in the last) or a 7-Zip volume set (name.zip.001,
// name.zip.002, ...: one archive cut into pieces). The archive source reads the parts one after
// another as if they were one file (PartedFile); the directory takes each disk-relative offset
// of a `zip -s` set to that whole by the start of its disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace quorvex {

// The parts found beside an archive's path, in order.
struct PartSet {
  std::vector<std::filesystem::path> parts;  // the whole set; one path for an unsplit archive
  bool diskNumbered = false;                 // a `zip -s` set, whose records count disks
  // A part that must be there but is not (a gap in the numbers); empty when none is known.
  std::filesystem::path missing;

  // The path of disk `disk` (0-based) in a `zip -s` set of `diskCount` disks.
  std::filesystem::path DiskPath(uint32_t disk, uint32_t diskCount) const;
};

// The set `path` belongs to: "name.zip" with "name.z01" beside it, or "name.zip.NNN" (any of
// the volumes; the set starts at .001). Any other path is a set of itself alone.
PartSet FindParts(const std::filesystem::path& path);

// The parts open, read as one file: part after part, positions counted from the first part's
// start. Reads that reach a part's end go on in the next.
class PartedFile {
 public:
  // Opens every part; none when there is none, or one cannot be opened or positioned.
  static std::optional<PartedFile> Open(const std::vector<std::filesystem::path>& parts);

  platform::Transfer Read(void* buffer, uint32_t count);
  bool SeekTo(uint64_t position);
  std::optional<uint64_t> Tell() const { return position_; }
  uint64_t Size() const { return starts_.back(); }
  // Where part `disk` starts in the whole; none past the last part.
  std::optional<uint64_t> PartStart(uint32_t disk) const;
  size_t PartCount() const { return files_.size(); }

 private:
  std::vector<platform::File> files_;
  std::vector<uint64_t> starts_;  // starts_[i]: the first byte of part i; the last: the size
  size_t current_ = 0;            // the part holding position_ (files_.size() at the very end)
  uint64_t position_ = 0;
};

}  // namespace quorvex
