// Stored entries: the content is the data as it stands.
#include <algorithm>
#include <cstring>

#include "reader/decoder.h"

namespace quorvex {
namespace {

class StoredDecoder final : public Decoder {
 public:
  void Start() override {}

  DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
    const uint32_t m = std::min(inSize, outSize);
    if (m > 0) std::memcpy(out, in, m);
    return {STATUS_OK, m, m, false};
  }

  bool PassesThrough() const override { return true; }
};

}  // namespace

std::unique_ptr<Decoder> MakeStoredDecoder(uint32_t /*method*/) {
  return MakeDecoderOrNull<StoredDecoder>();
}

}  // namespace quorvex
