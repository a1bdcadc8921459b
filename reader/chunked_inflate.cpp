#include "reader/chunked_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#if defined(QUORVEX_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "zipformat/crc32.h"

namespace quorvex {
namespace {

// An empty final block with the fixed codes: what turns a chunk that the stream continues after
// into a complete stream.
constexpr std::array<uint8_t, 2> kFinalEmptyBlock = {0x03, 0x00};

// The most jobs one entry takes.
constexpr uint32_t kMostHelpers = 64;

#if defined(QUORVEX_HAVE_LIBDEFLATE)
// libdeflate's whole-buffer inflate.
class WholeInflater {
 public:
  bool Ready() {
    if (!engine_) engine_.reset(libdeflate_alloc_decompressor());
    return engine_ != nullptr;
  }
  // True when `in` is one complete stream, used to its last byte, that gives exactly out.size().
  bool Inflate(std::span<const uint8_t> in, std::span<uint8_t> out) {
    size_t used = 0;
    size_t made = 0;
    return libdeflate_deflate_decompress_ex(engine_.get(), in.data(), in.size(), out.data(),
                                            out.size(), &used, &made) == LIBDEFLATE_SUCCESS &&
           used == in.size() && made == out.size();
  }

 private:
  struct FreeEngine {
    void operator()(libdeflate_decompressor* engine) const { libdeflate_free_decompressor(engine); }
  };
  std::unique_ptr<libdeflate_decompressor, FreeEngine> engine_;
};
#else
// zlib's raw inflate, in one call over the whole chunk.
class WholeInflater {
 public:
  WholeInflater() = default;
  WholeInflater(const WholeInflater&) = delete;
  WholeInflater& operator=(const WholeInflater&) = delete;
  ~WholeInflater() {
    if (ready_) inflateEnd(&z_);
  }
  bool Ready() {
    if (!ready_) ready_ = inflateInit2(&z_, kRawDeflateWindowBits) == Z_OK;
    return ready_;
  }
  bool Inflate(std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (inflateReset(&z_) != Z_OK) return false;
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    return inflate(&z_, Z_FINISH) == Z_STREAM_END && z_.avail_in == 0 && z_.avail_out == 0;
  }

 private:
  static constexpr int kRawDeflateWindowBits = -15;
  z_stream z_{};
  bool ready_ = false;
};
#endif

class ChunkJobs {
 public:
  // Writes the content into `file` at each chunk's offset, or (without a file) inflates each chunk
  // straight into its place in `memory`, which holds exactly the content's size.
  ChunkJobs(const ChunkedEntry& entry, platform::File* file, std::span<uint8_t> memory)
      : entry_(entry), file_(file), memory_(memory), crcs_(entry.layout.compressedSizes.size()) {
    uint64_t offset = 0;
    offsets_.reserve(crcs_.size());
    for (const uint32_t size : entry.layout.compressedSizes) {
      offsets_.push_back(offset);
      offset += size;
    }
  }

  ChunkedOutcome Run(WorkerBudget& budget) {
    const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(kMostHelpers, crcs_.size() - 1));
    const uint32_t granted = budget.Take(wanted);
    std::vector<std::thread> helpers;
    for (uint32_t i = 0; i < granted; ++i) {
      try {
        helpers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; this thread works either way
      }
    }
    Work();
    for (std::thread& helper : helpers)
      helper.join();
    budget.Give(granted);
    if (writeFailed_) return ChunkedOutcome::kWriteFailed;
    if (unreadable_) return ChunkedOutcome::kNotAsChunks;
    uint32_t crc = 0;
    const uint64_t chunkSize = uint64_t{1} << entry_.layout.shift;
    for (size_t i = 0; i < crcs_.size(); ++i) {
      const uint64_t length = std::min(chunkSize, entry_.uncompressedSize - i * chunkSize);
      // A chunk holds at most 2^kLargestShift bytes: its length fits zlib's z_off_t everywhere.
      crc = static_cast<uint32_t>(crc32_combine(crc, crcs_[i], static_cast<z_off_t>(length)));
    }
    return crc == entry_.crc ? ChunkedOutcome::kDone : ChunkedOutcome::kNotAsChunks;
  }

 private:
  bool Stopped() const { return writeFailed_ || unreadable_; }

  // Nothing thrown may end a job's thread: memory running out leaves the entry to the stream.
  void Work() {
    try {
      WorkOnChunks();
    } catch (...) {
      unreadable_ = true;
    }
  }

  void WorkOnChunks() {
    std::optional<platform::File> archive = platform::File::OpenForReading(entry_.archivePath);
    if (!archive || (entry_.archiveIdentity &&
                     (!archive->GetInformation() ||
                      archive->GetInformation()->identity != *entry_.archiveIdentity))) {
      unreadable_ = true;
      return;
    }
    WholeInflater inflater;
    std::vector<uint8_t> input;
    std::unique_ptr<uint8_t[]> content;
    const uint64_t chunkSize = uint64_t{1} << entry_.layout.shift;
    for (size_t i; !Stopped() && (i = next_.fetch_add(1)) < crcs_.size();) {
      const uint32_t compressed = entry_.layout.compressedSizes[i];
      const bool last = i + 1 == crcs_.size();
      const uint64_t length = std::min(chunkSize, entry_.uncompressedSize - i * chunkSize);
      if (file_ != nullptr && !content) content.reset(new (std::nothrow) uint8_t[chunkSize]);
      if ((file_ != nullptr && !content) || !inflater.Ready()) {
        unreadable_ = true;
        return;
      }
      input.resize(compressed + (last ? 0 : kFinalEmptyBlock.size()));
      if (!ReadFully(*archive, entry_.dataPosition + offsets_[i], input.data(), compressed)) {
        unreadable_ = true;
        return;
      }
      if (!last) std::copy(kFinalEmptyBlock.begin(), kFinalEmptyBlock.end(), input.end() - 2);
      const std::span<uint8_t> out =
          file_ != nullptr
              ? std::span(content.get(), static_cast<size_t>(length))
              : memory_.subspan(static_cast<size_t>(i * chunkSize), static_cast<size_t>(length));
      if (!inflater.Inflate(input, out)) {
        unreadable_ = true;
        return;
      }
      crcs_[i] = Crc32Update(0, out.data(), static_cast<uint32_t>(out.size()));
      if (file_ != nullptr &&
          !file_->WriteAt(i * chunkSize, out.data(), static_cast<uint32_t>(out.size()))) {
        writeFailed_ = true;
        return;
      }
    }
  }

  static bool ReadFully(platform::File& file, uint64_t position, uint8_t* buffer, uint32_t count) {
    if (!file.SeekTo(position)) return false;
    for (uint32_t done = 0; done < count;) {
      const platform::Transfer read = file.Read(buffer + done, count - done);
      if (!read.ok || read.count == 0) return false;
      done += read.count;
    }
    return true;
  }

  const ChunkedEntry& entry_;
  platform::File* file_;
  std::span<uint8_t> memory_;
  std::vector<uint64_t> offsets_;  // of each chunk's compressed bytes, from the data's start
  std::vector<uint32_t> crcs_;     // of each chunk's content, each written by its job
  std::atomic<size_t> next_ = 0;
  std::atomic<bool> writeFailed_ = false;
  std::atomic<bool> unreadable_ = false;
};

}  // namespace

ChunkedOutcome InflateChunks(const ChunkedEntry& entry, platform::File& output,
                             WorkerBudget& helpers) {
  if (entry.layout.compressedSizes.size() < 2) return ChunkedOutcome::kNotAsChunks;
  return ChunkJobs(entry, &output, {}).Run(helpers);
}

ChunkedOutcome InflateChunks(const ChunkedEntry& entry, std::span<uint8_t> content,
                             WorkerBudget& helpers) {
  if (entry.layout.compressedSizes.size() < 2 || content.size() != entry.uncompressedSize) {
    return ChunkedOutcome::kNotAsChunks;
  }
  return ChunkJobs(entry, nullptr, content).Run(helpers);
}

}  // namespace quorvex
