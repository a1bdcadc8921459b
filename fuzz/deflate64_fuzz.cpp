// Differential target of the Deflate64 decoder against zlib's inflate. Deflate64 is deflate with
// a larger window, two more distance codes and a new meaning for length code 285 (3 + 16 extra
// bits, where deflate's 285 is 258): a deflate stream that never codes a match of 258 means the
// same in both. So the input is compressed by zlib (level and strategy from the first byte) and,
// when it holds no 258-byte repeat that zlib could code as one longest match, our decoder must
// give the input back exactly, fed in pieces whose sizes the first byte also picks; zlib's
// inflate gives it back as well, which checks the stream itself.
//
// The input is decoded as a Deflate64 stream too, as it stands: whatever it holds, the decoder
// must stop within the output it was allowed, without reading or writing out of bounds.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "reader/decoder.h"

namespace {

constexpr size_t kLongestDeflateMatch = 258;
constexpr size_t kZlibFarthestDistance = 32768;
constexpr size_t kRawOutputLimit = size_t{1} << 18;

void Check(bool condition) {
  if (!condition) std::abort();
}

// True when some 258 bytes repeat within zlib's reach (or might: a hash that matches bytes that
// differ counts as a repeat, which only skips a comparison).
bool HasLongestMatch(const uint8_t* data, size_t size) {
  if (size < kLongestDeflateMatch + 1) return false;
  constexpr uint64_t kBase = 0x100000001b3;
  uint64_t power = 1;
  for (size_t i = 0; i < kLongestDeflateMatch; ++i)
    power *= kBase;
  std::unordered_map<uint64_t, size_t> last;
  uint64_t hash = 0;
  for (size_t i = 0; i < size; ++i) {
    hash = hash * kBase + data[i];
    if (i >= kLongestDeflateMatch) hash -= power * data[i - kLongestDeflateMatch];
    if (i + 1 < kLongestDeflateMatch) continue;
    const size_t start = i + 1 - kLongestDeflateMatch;
    const auto [it, fresh] = last.try_emplace(hash, start);
    if (!fresh) {
      if (start - it->second <= kZlibFarthestDistance) return true;
      it->second = start;
    }
  }
  return false;
}

std::vector<uint8_t> ZlibCompress(const uint8_t* data, size_t size, int level, int strategy) {
  z_stream z{};
  Check(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) == Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(size)));
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  Check(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& stream, size_t expected) {
  z_stream z{};
  Check(inflateInit2(&z, -15) == Z_OK);
  std::vector<uint8_t> out(expected + 1);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  Check(inflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

struct Result {
  quorvex::ReaderStatus status = quorvex::STATUS_OK;
  bool ended = false;
  std::vector<uint8_t> out;
};

// Feeds the stream as the entry stream does: what is not consumed is offered again, with more.
Result Decode(quorvex::Decoder& decoder, const uint8_t* stream, size_t size, size_t inPiece,
              size_t outPiece, size_t outputLimit) {
  decoder.Start();
  Result r;
  std::vector<uint8_t> room(outPiece);
  size_t offered = 0;
  while (r.out.size() < outputLimit) {
    const size_t n = std::min(inPiece, size - offered);
    const quorvex::DecodeStep step =
        decoder.Decode(stream + offered, static_cast<uint32_t>(n), room.data(),
                       static_cast<uint32_t>(room.size()));
    Check(step.consumed <= n && step.produced <= room.size());
    r.out.insert(r.out.end(), room.begin(), room.begin() + step.produced);
    offered += step.consumed;
    r.status = step.status;
    r.ended = step.ended;
    if (step.ended || step.status != quorvex::STATUS_OK) break;
    if (step.consumed == 0 && step.produced == 0 && offered == size) break;
  }
  return r;
}

constexpr size_t kPieces[] = {1, 3, 64, 4096, size_t{1} << 16};
constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<quorvex::Decoder> decoder = quorvex::MakeDeflate64Decoder(9);
  Check(decoder != nullptr);
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const uint8_t* payload = data + 1;
  const size_t payloadSize = size - 1;
  const size_t inPiece = kPieces[control % 5];
  const size_t outPiece = kPieces[(control / 5) % 5];

  const Result raw = Decode(*decoder, payload, payloadSize, inPiece, outPiece, kRawOutputLimit);
  Check(raw.out.size() <= kRawOutputLimit + outPiece);

  if (HasLongestMatch(payload, payloadSize)) return 0;
  const int level = (control >> 4) % 10;
  const int strategy = kStrategies[(control >> 2) % 5];
  const std::vector<uint8_t> stream = ZlibCompress(payload, payloadSize, level, strategy);
  Check(ZlibInflate(stream, payloadSize) == std::vector<uint8_t>(payload, payload + payloadSize));
  const Result ours =
      Decode(*decoder, stream.data(), stream.size(), inPiece, outPiece, payloadSize + 1);
  Check(ours.status == quorvex::STATUS_OK && ours.ended);
  Check(ours.out.size() == payloadSize && std::equal(ours.out.begin(), ours.out.end(), payload));
  return 0;
}
