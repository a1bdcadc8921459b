// Deflated entries: raw inflate (no zlib header or trailer) by a streaming engine, and a small
// entry, where an engine for whole buffers is built in, in one call.
//
// The streaming engine is ISA-L's igzip inflate where CMake finds its library, else zlib's
// inflate: both keep their memory bounded whatever the entry's size, and ISA-L is the faster.
// libdeflate, where found, inflates an entry that fits kWholeEntryLimit in one call, faster again
// than a streaming engine; it needs the whole input in memory, which the decoder keeps for the
// next entry together with the engine.
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <span>

#if defined(QUORVEX_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif
#if defined(QUORVEX_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "reader/decoder.h"

namespace quorvex {
namespace {

#if defined(QUORVEX_HAVE_ISAL)
// ISA-L's inflate, with the statuses zlib's inflate would give: corrupt data (an invalid block,
// symbol or look-back distance) is a data error, and a call that can make no progress (the input
// ended before the stream did) a buffer error.
class StreamingInflate {
 public:
  // Started again in place for every entry: the state is allocated once per decoder.
  bool Start() {
    // Default-initialised, not zeroed: isal_inflate_init sets every field the engine reads.
    if (!state_) state_.reset(new (std::nothrow) inflate_state);
    if (!state_) return false;
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;  // raw: no wrapper, no checksum (the reader keeps its own)
    return true;
  }

  DecodeStep Step(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    inflate_state& state = *state_;
    state.next_in = const_cast<uint8_t*>(in);
    state.avail_in = inSize;
    state.next_out = out;
    state.avail_out = outSize;
    const int r = isal_inflate(&state);
    DecodeStep step{STATUS_OK, inSize - state.avail_in, outSize - state.avail_out,
                    state.block_state == ISAL_BLOCK_FINISH};
    // The engine takes input ahead into its bit buffer: at the end, the whole bytes left there
    // follow the stream and are given back, so that a reader of a stream knows where it ended.
    if (step.ended) {
      const auto unread = std::min<uint32_t>(step.consumed, state.read_in_length / 8);
      step.consumed -= unread;
    }
    if (r < 0) {
      step.status = STATUS_INFLATE_DATA_ERROR;
    } else if (!step.ended && step.consumed == 0 && step.produced == 0) {
      step.status = STATUS_INFLATE_BUFFER_ERROR;
    }
    return step;
  }

  // Inflates a whole small entry in one call, from a fresh start.
  // Return values: the bytes produced when the stream ended within `out`; none otherwise (the
  // engine is then to be started again).
  std::optional<size_t> Whole(std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (!Start()) return std::nullopt;
    const DecodeStep step = Step(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                 static_cast<uint32_t>(out.size()));
    if (step.status != STATUS_OK || !step.ended) return std::nullopt;
    return step.produced;
  }

 private:
  std::unique_ptr<inflate_state> state_;  // about 87 KB, the window inside
};
// Below this many compressed bytes a whole entry is inflated by the streaming engine instead: on
// so short a stream building the decoding tables is most of the work, and its tables cost less
// to build than the whole-buffer engine's (measured on entries of 100 to 1,000 bytes).
inline constexpr size_t kStreamingWholeEntryLimit = 384;
#else
// zlib's raw inflate.
class StreamingInflate {
 public:
  StreamingInflate() = default;
  StreamingInflate(const StreamingInflate&) = delete;
  StreamingInflate& operator=(const StreamingInflate&) = delete;
  ~StreamingInflate() {
    if (ready_) inflateEnd(&z_);
  }

  // Reset in place when an earlier entry set the engine up; set up anew only when that fails.
  bool Start() {
    if (ready_ && inflateReset(&z_) != Z_OK) {
      inflateEnd(&z_);
      ready_ = false;
    }
    if (!ready_) ready_ = inflateInit2(&z_, kRawDeflateWindowBits) == Z_OK;
    return ready_;
  }

  DecodeStep Step(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = inSize;
    z_.next_out = out;
    z_.avail_out = outSize;
    const int r = inflate(&z_, Z_NO_FLUSH);
    DecodeStep step{STATUS_OK, inSize - z_.avail_in, outSize - z_.avail_out, r == Z_STREAM_END};
    if (r != Z_OK && r != Z_STREAM_END) step.status = StatusFromZlib(r);
    return step;
  }

 private:
  // Raw deflate: no zlib header or trailer, a 32 KiB window.
  static constexpr int kRawDeflateWindowBits = -15;
  z_stream z_{};        // zalloc, zfree and opaque null: zlib's own allocator
  bool ready_ = false;  // inflateInit2 succeeded; inflateEnd is owed
};
#endif

#if defined(QUORVEX_HAVE_LIBDEFLATE)
// libdeflate's whole-buffer inflate. The engine and the input room are allocated on the first
// entry that fits, and kept.
class WholeInflate {
 public:
  std::span<uint8_t> Input(uint64_t compressedSize) {
    if (compressedSize > kWholeEntryLimit) return {};
    if (!engine_) engine_.reset(libdeflate_alloc_decompressor());
    if (!input_) input_.reset(new (std::nothrow) uint8_t[kWholeEntryLimit]);
    if (!engine_ || !input_) return {};
    return {input_.get(), kWholeEntryLimit};
  }

  std::optional<size_t> Inflate(std::span<const uint8_t> in, std::span<uint8_t> out) {
    size_t used = 0;
    size_t made = 0;
    if (libdeflate_deflate_decompress_ex(engine_.get(), in.data(), in.size(), out.data(),
                                         out.size(), &used, &made) != LIBDEFLATE_SUCCESS) {
      return std::nullopt;
    }
    return made;
  }

 private:
  struct FreeEngine {
    void operator()(libdeflate_decompressor* engine) const { libdeflate_free_decompressor(engine); }
  };
  std::unique_ptr<libdeflate_decompressor, FreeEngine> engine_;
  std::unique_ptr<uint8_t[]> input_;  // kWholeEntryLimit bytes
};
#else
// No whole-buffer engine: every entry is streamed.
class WholeInflate {
 public:
  std::span<uint8_t> Input(uint64_t /*compressedSize*/) { return {}; }
  std::optional<size_t> Inflate(std::span<const uint8_t> /*in*/, std::span<uint8_t> /*out*/) {
    return std::nullopt;
  }
};
#endif

class DeflateDecoder final : public Decoder {
 public:
  void Start() override { ready_ = streaming_.Start(); }

  DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
    if (!ready_) return {STATUS_INFLATE_STREAM_ERROR};
    return streaming_.Step(in, inSize, out, outSize);
  }

  std::span<uint8_t> WholeInput(uint64_t compressedSize) override {
    return whole_.Input(compressedSize);
  }

  std::optional<size_t> DecodeWhole(std::span<const uint8_t> in, std::span<uint8_t> out) override {
#if defined(QUORVEX_HAVE_ISAL)
    if (in.size() < kStreamingWholeEntryLimit) {
      if (const std::optional<size_t> made = streaming_.Whole(in, out)) return made;
      ready_ = streaming_.Start();  // the stream is read again from its start
      return std::nullopt;
    }
#endif
    return whole_.Inflate(in, out);
  }

 private:
  StreamingInflate streaming_;
  WholeInflate whole_;
  bool ready_ = false;  // the streaming engine is set up for the current entry
};

}  // namespace

std::unique_ptr<Decoder> MakeDeflateDecoder(uint32_t /*method*/) {
  return MakeDecoderOrNull<DeflateDecoder>();
}

}  // namespace quorvex
