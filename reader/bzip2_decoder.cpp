// bzip2 entries, through the system's libbz2. Compiled only where CMake finds it.
#include <bzlib.h>

#include "reader/decoder.h"

namespace quorvex {
namespace {

class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder() = default;
  ~Bzip2Decoder() override { End(); }

  void Start() override {
    End();
    ready_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
  }

  DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
    if (!ready_) return {STATUS_INFLATE_STREAM_ERROR};
    b_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    b_.avail_in = inSize;
    b_.next_out = reinterpret_cast<char*>(out);
    b_.avail_out = outSize;
    const int r = BZ2_bzDecompress(&b_);
    DecodeStep step{STATUS_OK, inSize - b_.avail_in, outSize - b_.avail_out, r == BZ_STREAM_END};
    if (r == BZ_MEM_ERROR) {
      step.status = STATUS_INFLATE_MEMORY_ERROR;
    } else if (r != BZ_OK && r != BZ_STREAM_END) {
      step.status = STATUS_INFLATE_DATA_ERROR;
    }
    return step;
  }

 private:
  // libbz2 has no reset: an entry after the first ends the earlier set-up and makes a new one.
  void End() {
    if (ready_) BZ2_bzDecompressEnd(&b_);
    ready_ = false;
    b_ = bz_stream{};  // bzalloc, bzfree and opaque null: the library's own allocator
  }

  bz_stream b_{};
  bool ready_ = false;  // BZ2_bzDecompressInit succeeded; BZ2_bzDecompressEnd is owed
};

}  // namespace

std::unique_ptr<Decoder> MakeBzip2Decoder(uint32_t /*method*/) {
  return MakeDecoderOrNull<Bzip2Decoder>();
}

}  // namespace quorvex
