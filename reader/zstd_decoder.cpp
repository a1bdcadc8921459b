// Zstandard entries, through the system's libzstd. Compiled only where CMake finds it.
#include <zstd.h>
#include <zstd_errors.h>

#include "reader/decoder.h"

namespace quorvex {
namespace {

// Zstandard frames may ask for a window of at most 2^27 bytes (the format's usual limit), which
// keeps the decoder within kMaxDecoderMemory.
constexpr int kZstandardWindowLogMax = 27;
static_assert((uint64_t{1} << kZstandardWindowLogMax) <= kMaxDecoderMemory);

class ZstandardDecoder final : public Decoder {
 public:
  // The context is made once; every later entry resets its session, which keeps the parameters.
  // The window limit is set on every start all the same, so that no entry is read by a context
  // whose earlier setting failed.
  void Start() override {
    if (!z_) z_.reset(ZSTD_createDStream());
    ready_ = z_ && !ZSTD_isError(ZSTD_DCtx_reset(z_.get(), ZSTD_reset_session_only)) &&
             !ZSTD_isError(
                 ZSTD_DCtx_setParameter(z_.get(), ZSTD_d_windowLogMax, kZstandardWindowLogMax));
  }

  DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
    if (!ready_) return {STATUS_INFLATE_STREAM_ERROR};
    ZSTD_inBuffer input{in, inSize, 0};
    ZSTD_outBuffer output{out, outSize, 0};
    const size_t r = ZSTD_decompressStream(z_.get(), &output, &input);
    DecodeStep step{STATUS_OK, static_cast<uint32_t>(input.pos), static_cast<uint32_t>(output.pos),
                    r == 0};
    if (ZSTD_isError(r)) {
      step.status = ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation
                        ? STATUS_INFLATE_MEMORY_ERROR
                        : STATUS_INFLATE_DATA_ERROR;
    }
    return step;
  }

 private:
  struct FreeStream {
    void operator()(ZSTD_DStream* z) const { ZSTD_freeDStream(z); }
  };
  std::unique_ptr<ZSTD_DStream, FreeStream> z_;
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeZstandardDecoder(uint32_t /*method*/) {
  return MakeDecoderOrNull<ZstandardDecoder>();
}

}  // namespace quorvex
