// LZMA and xz entries, through the system's liblzma. Compiled only where CMake finds it.
//
// An xz entry is a whole xz stream. An LZMA entry starts with a header of its own - version
// (2 bytes), properties size (2 bytes), the 5 properties bytes - followed by a raw LZMA1 stream
// whose decoder is set up from those properties; the header is gathered first, since a read may
// split it.
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "reader/decoder.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

constexpr size_t kLzmaHeaderSize = 4;
constexpr size_t kLzmaPropertiesSize = 5;

class LzmaDecoder final : public Decoder {
 public:
  explicit LzmaDecoder(bool xz) : xz_(xz) {}
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;
  // lzma_end is safe on a stream never set up, or whose set-up failed.
  ~LzmaDecoder() override { lzma_end(&l_); }

  // liblzma sets an existing stream up again in place, reusing its memory where it can.
  void Start() override {
    headerHave_ = 0;
    ready_ = xz_ && lzma_stream_decoder(&l_, kMaxDecoderMemory, 0) == LZMA_OK;
  }

  DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
    uint32_t used = 0;
    if (!ready_) {
      if (xz_) return {STATUS_INFLATE_STREAM_ERROR};
      // LZMA starts once its header has arrived.
      used = GatherHeader(in, inSize);
      if (headerHave_ < header_.size()) return {STATUS_OK, used, 0, false};
      if (const ReaderStatus status = StartRawDecoder(); status != STATUS_OK) return {status};
    }
    DecodeStep step = Step(in + used, inSize - used, out, outSize);
    step.consumed += used;
    return step;
  }

 private:
  uint32_t GatherHeader(const uint8_t* in, uint32_t inSize) {
    const size_t take = std::min<size_t>(header_.size() - headerHave_, inSize);
    if (take == 0) return 0;  // an entry with no data comes with no buffer at all
    std::memcpy(header_.data() + headerHave_, in, take);
    headerHave_ += take;
    return static_cast<uint32_t>(take);
  }

  // Sets up the raw LZMA1 decoder from the gathered header.
  // Return values:
  //   STATUS_OK                   - ready
  //   STATUS_INFLATE_DATA_ERROR   - a properties size other than 5, or properties liblzma refuses
  //   STATUS_INFLATE_MEMORY_ERROR - a dictionary beyond kMaxDecoderMemory, or no memory
  ReaderStatus StartRawDecoder() {
    const size_t propertiesSize = header_[2] | size_t{header_[3]} << 8;
    if (propertiesSize != kLzmaPropertiesSize) return STATUS_INFLATE_DATA_ERROR;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header_.data() + kLzmaHeaderSize,
                               kLzmaPropertiesSize) != LZMA_OK) {
      return STATUS_INFLATE_DATA_ERROR;
    }
    const auto* options = static_cast<const lzma_options_lzma*>(filters[0].options);
    const bool tooLarge = options->dict_size > kMaxDecoderMemory;
    const lzma_ret r = tooLarge ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&l_, filters);
    free(filters[0].options);  // allocated by liblzma with malloc
    if (r != LZMA_OK) return STATUS_INFLATE_MEMORY_ERROR;
    ready_ = true;
    return STATUS_OK;
  }

  DecodeStep Step(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    l_.next_in = in;
    l_.avail_in = inSize;
    l_.next_out = out;
    l_.avail_out = outSize;
    const lzma_ret r = lzma_code(&l_, LZMA_RUN);
    DecodeStep step{STATUS_OK, static_cast<uint32_t>(inSize - l_.avail_in),
                    static_cast<uint32_t>(outSize - l_.avail_out), r == LZMA_STREAM_END};
    if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) {
      step.status = STATUS_INFLATE_MEMORY_ERROR;
    } else if (r == LZMA_BUF_ERROR) {
      step.status = STATUS_INFLATE_BUFFER_ERROR;
    } else if (r != LZMA_OK && r != LZMA_STREAM_END) {
      step.status = STATUS_INFLATE_DATA_ERROR;
    }
    return step;
  }

  const bool xz_;  // an xz stream; otherwise the LZMA header and a raw LZMA1 stream
  lzma_stream l_ = LZMA_STREAM_INIT;
  bool ready_ = false;  // set up for the current entry (for LZMA: its header has been read)
  std::array<uint8_t, kLzmaHeaderSize + kLzmaPropertiesSize> header_{};
  size_t headerHave_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeLzmaDecoder(uint32_t method) {
  return MakeDecoderOrNull<LzmaDecoder>(method == zip::kMethodXz);
}

}  // namespace quorvex
