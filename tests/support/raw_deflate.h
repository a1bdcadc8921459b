// zlib's compressor as the peer: raw DEFLATE streams (no zlib wrapper: window bits -15, memory
// level 8, the default strategy) at a level of the caller's choosing. Tests and fuzz targets build
// compressed entries with it; benchmarks time it against ours.
//
// Header-only, so that test, fuzz and benchmark programs share it without a library of its own;
// each of them links zlib already.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvex::test {

// One zlib stream, kept for many inputs. Compress is the whole of one compression (a reset, then
// one deflate call over all of the input), so a benchmark's timed loop can call it and time zlib
// alone.
class ZlibRawDeflater {
 public:
  // `level`: 0..9, or Z_DEFAULT_COMPRESSION.
  explicit ZlibRawDeflater(int level)
      : ready_(deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {}
  ~ZlibRawDeflater() {
    if (ready_) deflateEnd(&stream_);
  }
  ZlibRawDeflater(const ZlibRawDeflater&) = delete;
  ZlibRawDeflater& operator=(const ZlibRawDeflater&) = delete;

  // False when zlib could not set the stream up; then Compress always fails.
  bool Ready() const { return ready_; }

  // Room enough for the stream of any input of `size` bytes.
  size_t Bound(size_t size) { return deflateBound(&stream_, static_cast<uLong>(size)); }

  // Compresses all of `input` into `output` as one complete stream. Returns its size, or none
  // when the stream did not finish (`output` too small, or the stream not ready).
  std::optional<size_t> Compress(std::span<const uint8_t> input, std::span<uint8_t> output) {
    if (!ready_) return std::nullopt;
    deflateReset(&stream_);
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = output.data();
    stream_.avail_out = static_cast<uInt>(output.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    return static_cast<size_t>(stream_.total_out);
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// `input` as one raw DEFLATE stream at `level`; none when zlib fails.
inline std::optional<std::vector<uint8_t>> ZlibRawDeflate(std::span<const uint8_t> input,
                                                          int level) {
  ZlibRawDeflater deflater(level);
  if (!deflater.Ready()) return std::nullopt;
  std::vector<uint8_t> out(deflater.Bound(input.size()));
  const std::optional<size_t> size = deflater.Compress(input, out);
  if (!size) return std::nullopt;
  out.resize(*size);
  return out;
}

}  // namespace quorvex::test
