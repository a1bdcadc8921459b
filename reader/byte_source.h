// Archive bytes that are not a file of their own: a buffer in memory, whatever a caller reads
// them from, or the parts of a split archive (split_source.h). The reader reads them through this
// interface wherever it would read its file; a file itself stays on its own path
// (ArchiveSource::file), which the platform layer buffers.
//
// A source is read at explicit offsets and keeps no position, so several ArchiveSources (the
// directory's, the entry data's, those of other readers over the same index) can share one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace quorvex {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The number of bytes the source holds; fixed for its lifetime.
  virtual uint64_t Size() const = 0;

  // Copies up to `into.size()` bytes starting at `offset` into `into`.
  // Precondition: offset <= Size().
  // Return values:
  //   a count     - bytes delivered; fewer than asked only where the source ends
  //   none        - the read failed (the caller's source reported an error)
  // Implementations are called from several threads at once where several readers or entry
  // streams share them; a ByteSource that cannot be read so serialises its own calls.
  virtual std::optional<size_t> ReadAt(uint64_t offset, std::span<std::byte> into) = 0;

  // The files the bytes lie in, one after another: one, unless they are a split archive's parts.
  virtual uint64_t PartCount() const { return 1; }
  // Where part `disk` starts among the bytes; none past the last part.
  virtual std::optional<uint64_t> PartStart(uint32_t disk) const {
    return disk == 0 ? std::optional<uint64_t>(0) : std::nullopt;
  }
};

// Bytes in memory that outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::byte> bytes) : bytes_(bytes) {}

  uint64_t Size() const override { return bytes_.size(); }

  std::optional<size_t> ReadAt(uint64_t offset, std::span<std::byte> into) override {
    if (offset >= bytes_.size()) return size_t{0};
    const size_t count = std::min<uint64_t>(into.size(), bytes_.size() - offset);
    if (count > 0) std::memcpy(into.data(), bytes_.data() + offset, count);
    return count;
  }

 private:
  std::span<const std::byte> bytes_;
};

}  // namespace quorvex
