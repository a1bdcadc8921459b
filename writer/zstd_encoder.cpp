// Zstandard entries (method 93): one zstd frame, through the system's libzstd. Compiled only
// where CMake finds it.
#include <zstd.h>

#include <new>

#include "writer/encoder.h"

namespace quorvex {
namespace {

class ZstandardEncoder final : public Encoder {
 public:
  ZstandardEncoder() : context_(ZSTD_createCCtx()) {}
  ~ZstandardEncoder() override { ZSTD_freeCCtx(context_); }

  // The context is kept from entry to entry; the pledged size sizes its tables to the entry and
  // goes into the frame header, so a reader knows the size before it decodes.
  bool Start(int level, uint64_t sizeHint) override {
    if (context_ == nullptr) return false;
    ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters);
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level)) &&
           !ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 0)) &&
           !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context_, sizeHint));
  }

  EncodeStep Encode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                    bool finish) override {
    ZSTD_inBuffer input{in, inSize, 0};
    ZSTD_outBuffer output{out, outSize, 0};
    const size_t left =
        ZSTD_compressStream2(context_, &output, &input, finish ? ZSTD_e_end : ZSTD_e_continue);
    EncodeStep step{static_cast<uint32_t>(input.pos), static_cast<uint32_t>(output.pos), false,
                    ZSTD_isError(left) != 0};
    step.done = finish && !step.failed && left == 0;
    return step;
  }

 private:
  ZSTD_CCtx* context_;
};

}  // namespace

std::unique_ptr<Encoder> MakeZstandardEncoder(uint16_t /*method*/) {
  return std::unique_ptr<Encoder>(new (std::nothrow) ZstandardEncoder);
}

}  // namespace quorvex
