// Archives split into several files, read as one: the parts of a `zip -s` set (name.z01,
// name.z02, ..., name.zip, the end records in the last) or a 7-Zip volume set (name.zip.001,
// name.zip.002, ...: one archive cut into pieces). The parts are one more kind of ByteSource
// (PartedFile), read one after another as if they were one file; the directory takes each
// disk-relative offset of a `zip -s` set to that whole by the start of its disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "reader/byte_source.h"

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
// start. Reads that reach a part's end go on in the next; one read at a time (a lock), each
// positioning the parts only where the last one did not end.
class PartedFile final : public ByteSource {
 public:
  // Opens every part; none when there is none, or one cannot be opened or positioned.
  static std::shared_ptr<PartedFile> Open(const std::vector<std::filesystem::path>& parts);

  uint64_t Size() const override { return starts_.back(); }
  std::optional<size_t> ReadAt(uint64_t offset, std::span<std::byte> into) override;
  uint64_t PartCount() const override { return files_.size(); }
  std::optional<uint64_t> PartStart(uint32_t disk) const override;

 private:
  platform::Transfer Read(void* buffer, uint32_t count);
  bool SeekTo(uint64_t position);

  std::mutex lock_;
  std::vector<platform::File> files_;
  std::vector<uint64_t> starts_;  // starts_[i]: the first byte of part i; the last: the size
  size_t current_ = 0;            // the part holding position_ (files_.size() at the very end)
  uint64_t position_ = 0;
};

}  // namespace quorvex
