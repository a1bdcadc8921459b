// Compresses arbitrary input at a level taken from its first byte (1..8) and checks that zlib's
// raw inflate gives the input back exactly, that no failure text is set, that the returned size
// is the number of bytes handed over, and that every coded block holds exactly the symbols of the
// slow reference parse (the stream is part of the file format, so the fast search paths must
// choose what the plain one does). The record is reused across inputs, as a writer does.
//
// Built with QUORVEX_DEFLATE_FUZZ_FAST defined (the deflate_fast_fuzz target), it stops after the
// round trip through inflate and compresses at most the first kFastInputLimit bytes: the
// reference parse costs far more than the compression, and the compression's cost grows with the
// input, so the same time tries many more inputs on the compressor's own paths. The exact target
// keeps the long inputs, whose matches reach across the whole window.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate/deflate_compressor.h"
#ifndef QUORVEX_DEFLATE_FUZZ_FAST
#include "tests/deflate/deflate_test_support.h"
#endif

namespace {

#ifdef QUORVEX_DEFLATE_FUZZ_FAST
constexpr size_t kFastInputLimit = 4096;
#endif

struct Owner {
  const uint8_t* input = nullptr;
  size_t size = 0;
  size_t position = 0;
  uint32_t readLimit = 0;  // varies the read sizes, which must not change the stream
  std::vector<uint8_t> output;
};

int32_t Pull(quorvex::DeflateCompressor& compressor, uint8_t* buffer, uint32_t maxCount) {
  auto& owner = *static_cast<Owner*>(compressor.owner);
  size_t count = std::min<size_t>(maxCount, owner.size - owner.position);
  if (owner.readLimit != 0) count = std::min<size_t>(count, owner.readLimit);
  if (count != 0) std::memcpy(buffer, owner.input + owner.position, count);
  owner.position += count;
  return static_cast<int32_t>(count);
}

void Drain(void* ownerPointer, uint8_t* buffer, uint32_t* count) {
  auto& owner = *static_cast<Owner*>(ownerPointer);
  owner.output.insert(owner.output.end(), buffer, buffer + *count);
  *count = 0;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static std::unique_ptr<quorvex::DeflateCompressor> compressor = quorvex::CreateCompressor();
  static uint8_t stage[quorvex::kDefaultStageCapacity];
  const int32_t level = 1 + data[0] % 8;
  Owner owner;
  owner.input = data + 1;
  owner.size = size - 1;
#ifdef QUORVEX_DEFLATE_FUZZ_FAST
  owner.size = std::min(owner.size, kFastInputLimit);
#endif
  owner.readLimit = (data[0] & 0x80) != 0 ? 1 + data[0] % 61 : 0;
  uint16_t flagWord = 0;
  const uint32_t compressedSize = quorvex::CompressEntry(*compressor, &owner, Pull, Drain, level,
                                                         stage, sizeof stage, &flagWord);
  Check(compressor->failureText == nullptr);
  Check(compressedSize == owner.output.size());

  std::vector<uint8_t> restored(owner.size + 1);
  z_stream stream{};
  Check(inflateInit2(&stream, -15) == Z_OK);
  stream.next_in = owner.output.data();
  stream.avail_in = static_cast<uInt>(owner.output.size());
  stream.next_out = restored.data();
  stream.avail_out = static_cast<uInt>(restored.size());
  const int result = inflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  const uInt left = stream.avail_in;
  inflateEnd(&stream);
  Check(result == Z_STREAM_END && left == 0 && produced == owner.size);
  Check(owner.size == 0 || std::memcmp(restored.data(), owner.input, owner.size) == 0);

#ifndef QUORVEX_DEFLATE_FUZZ_FAST
  const quorvex::testing::DecodedStream decoded = quorvex::testing::DecodeStream(owner.output);
  const std::vector<quorvex::testing::ReferenceBlock> reference = quorvex::testing::ReferenceParse(
      quorvex::testing::Bytes(owner.input, owner.input + owner.size), level);
  Check(decoded.ok && decoded.blocks.size() == reference.size());
  for (size_t b = 0; b < reference.size(); ++b) {
    Check(decoded.blocks[b].outputLength == reference[b].coveredLength);
    Check(decoded.blocks[b].type == 0 || decoded.blocks[b].symbols == reference[b].symbols);
  }
#endif
  return 0;
}
