// bzip2 entries (method 12), through the system's libbz2. Compiled only where CMake finds it.
#include <bzlib.h>

#include <new>

#include "writer/encoder.h"

namespace quorvex {
namespace {

class Bzip2Encoder final : public Encoder {
 public:
  Bzip2Encoder() = default;
  ~Bzip2Encoder() override { End(); }

  // The level is the block size in units of 100 kB (1..9).
  bool Start(int level, uint64_t /*sizeHint*/) override {
    End();
    ready_ = BZ2_bzCompressInit(&b_, level, 0, 0) == BZ_OK;
    return ready_;
  }

  EncodeStep Encode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                    bool finish) override {
    b_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    b_.avail_in = inSize;
    b_.next_out = reinterpret_cast<char*>(out);
    b_.avail_out = outSize;
    const int r = BZ2_bzCompress(&b_, finish ? BZ_FINISH : BZ_RUN);
    EncodeStep step{inSize - b_.avail_in, outSize - b_.avail_out, r == BZ_STREAM_END, false};
    step.failed = r != BZ_RUN_OK && r != BZ_FINISH_OK && r != BZ_STREAM_END;
    return step;
  }

 private:
  void End() {
    if (ready_) BZ2_bzCompressEnd(&b_);
    ready_ = false;
    b_ = bz_stream{};
  }

  bz_stream b_{};
  bool ready_ = false;  // BZ2_bzCompressInit succeeded; BZ2_bzCompressEnd is owed
};

}  // namespace

std::unique_ptr<Encoder> MakeBzip2Encoder(uint16_t /*method*/) {
  return std::unique_ptr<Encoder>(new (std::nothrow) Bzip2Encoder);
}

}  // namespace quorvex
