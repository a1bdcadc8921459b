// LZMA (method 14) and xz (method 95) entries, through the system's liblzma. Compiled only where
// CMake finds it.
//
// An xz entry is one whole xz stream. An LZMA entry is a header - the encoder's version (2 bytes),
// the properties' size (2 bytes) and the 5 properties bytes - and then a raw LZMA1 stream, which
// ends with an end marker (the entry's flag bit 1 says so; the writer sets it).
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "writer/encoder.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

constexpr size_t kLzmaHeaderSize = 4 + 5;

class LzmaEncoder final : public Encoder {
 public:
  explicit LzmaEncoder(bool xz) : xz_(xz) {}
  ~LzmaEncoder() override { lzma_end(&l_); }

  // The level is liblzma's preset (0..9). The dictionary is no larger than the entry needs, so a
  // small entry does not cost the preset's megabytes; the stream is the same but for the
  // dictionary size it records.
  bool Start(int level, uint64_t sizeHint) override {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, static_cast<uint32_t>(level))) return false;
    options.dict_size = static_cast<uint32_t>(
        std::clamp<uint64_t>(sizeHint, LZMA_DICT_SIZE_MIN, options.dict_size));
    const std::array<lzma_filter, 2> filters{{
        {xz_ ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &options},
        {LZMA_VLI_UNKNOWN, nullptr},
    }};
    headerLeft_ = 0;
    if (xz_) return lzma_stream_encoder(&l_, filters.data(), LZMA_CHECK_CRC64) == LZMA_OK;
    header_[0] = LZMA_VERSION_MAJOR;
    header_[1] = LZMA_VERSION_MINOR;
    header_[2] = 5;  // the properties' size, little-endian
    header_[3] = 0;
    if (lzma_properties_encode(filters.data(), header_.data() + 4) != LZMA_OK) return false;
    headerLeft_ = kLzmaHeaderSize;
    return lzma_raw_encoder(&l_, filters.data()) == LZMA_OK;
  }

  EncodeStep Encode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                    bool finish) override {
    EncodeStep step;
    if (headerLeft_ > 0) {
      const size_t n = std::min<size_t>(headerLeft_, outSize);
      std::memcpy(out, header_.data() + (kLzmaHeaderSize - headerLeft_), n);
      headerLeft_ -= n;
      step.produced = static_cast<uint32_t>(n);
      if (headerLeft_ > 0) return step;
    }
    l_.next_in = in;
    l_.avail_in = inSize;
    l_.next_out = out + step.produced;
    l_.avail_out = outSize - step.produced;
    const lzma_ret r = lzma_code(&l_, finish ? LZMA_FINISH : LZMA_RUN);
    step.consumed = inSize - static_cast<uint32_t>(l_.avail_in);
    step.produced = outSize - static_cast<uint32_t>(l_.avail_out);
    step.done = r == LZMA_STREAM_END;
    step.failed = r != LZMA_OK && r != LZMA_STREAM_END;
    return step;
  }

 private:
  bool xz_;
  lzma_stream l_ = LZMA_STREAM_INIT;
  std::array<uint8_t, kLzmaHeaderSize> header_{};
  size_t headerLeft_ = 0;  // header bytes not yet produced
};

}  // namespace

std::unique_ptr<Encoder> MakeLzmaEncoder(uint16_t method) {
  return std::unique_ptr<Encoder>(new (std::nothrow) LzmaEncoder(method == zip::kMethodXz));
}

}  // namespace quorvex
