#include "writer/buffer_deflater.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#if defined(QUORVEX_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "deflate/deflate_compressor.h"
#include "deflate/optimal_deflate.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

// Our compressor's levels, and the output stage it writes through.
constexpr int32_t kOwnHighestLevel = 8;
// The level from which our near-optimal parse deflates (OptimalDeflate), with or without
// libdeflate (buffer_deflater.h).
constexpr int32_t kOwnOptimalLevel = kHighestLevel;
[[maybe_unused]] constexpr uint32_t kStageSize = 16384;
// What follows a chunk's last block once its final bit is cleared: an empty stored block's LEN
// and NLEN, after its three header bits and the padding to a byte.
[[maybe_unused]] constexpr std::array<uint8_t, 4> kEmptyStoredLengths = {0x00, 0x00, 0xFF, 0xFF};
[[maybe_unused]] constexpr uint32_t kBlockHeaderBits = 3;

// The flag bits a level sets, as our compressor sets them.
uint16_t LevelFlags(int32_t level) {
  if (level <= 2) return zip::kFlagDeflateFast;
  return level >= kOwnHighestLevel ? zip::kFlagDeflateMaximum : 0;
}

struct OwnIo {
  std::span<const uint8_t> rest;
  DeflatedBytes* output;
};

[[maybe_unused]] int32_t PullOwn(DeflateCompressor& compressor, uint8_t* buffer,
                                 uint32_t maxCount) {
  OwnIo& io = *static_cast<OwnIo*>(compressor.owner);
  const size_t count = std::min<size_t>(maxCount, io.rest.size());
  std::copy_n(io.rest.begin(), count, buffer);
  io.rest = io.rest.subspan(count);
  return static_cast<int32_t>(count);
}

[[maybe_unused]] void DrainOwn(void* owner, uint8_t* buffer, uint32_t* count) {
  DeflatedBytes& output = *static_cast<OwnIo*>(owner)->output;
  output.insert(output.end(), buffer, buffer + *count);
  *count = 0;
}

#if defined(QUORVEX_HAVE_LIBDEFLATE)
// Turns a complete stream into a chunk that the stream continues after: clears the final bit of
// its last block and appends an empty stored block. zlib's inflate, asked to stop at every block
// boundary, tells where the last block's header begins and how many padding bits end the stream.
// False when the stream does not inflate (it always does: libdeflate made it).
bool ContinueAfter(DeflatedBytes& stream, std::vector<uint8_t>& scratch) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  uint64_t lastHeader = 0;  // bit offset of the header of the block being inflated
  uint32_t padding = 0;     // bits after the final block's end, in its last byte
  int r = Z_OK;
  for (;;) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    r = inflate(&z, Z_BLOCK);
    if (r != Z_OK) break;
    // Stopped at a block boundary: the next block's header begins at the first unused bit. The
    // stop after the final block (64: the last block was begun) is where the stream ends; its
    // unused bits are the padding, which the end of the stream no longer reports.
    if ((z.data_type & 128) != 0 && (z.data_type & 64) == 0) {
      lastHeader = uint64_t{z.total_in} * 8 - (z.data_type & 7);
    } else if ((z.data_type & 128) != 0) {
      padding = static_cast<uint32_t>(z.data_type & 7);
    }
  }
  const bool whole = r == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return false;
  stream[lastHeader / 8] &= static_cast<uint8_t>(~(1u << (lastHeader % 8)));
  // The stored block's header bits (all zero) fit in the padding, or take a byte of their own.
  if (padding < kBlockHeaderBits) stream.push_back(0);
  stream.insert(stream.end(), kEmptyStoredLengths.begin(), kEmptyStoredLengths.end());
  return true;
}
#endif

}  // namespace

struct BufferDeflater::Engines {
  std::unique_ptr<DeflateCompressor> own;
  std::vector<uint8_t> stage;
#if defined(QUORVEX_HAVE_LIBDEFLATE)
  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, FreeCompressor> library;
  std::vector<uint8_t> scratch;  // what the boundary search inflates into, thrown away
#endif
};

BufferDeflater::BufferDeflater(int32_t level)
    : level_(std::clamp(level, 1, kHighestLevel)), engines_(std::make_unique<Engines>()) {}

BufferDeflater::~BufferDeflater() = default;

bool BufferDeflater::Compress(std::span<const uint8_t> input, bool last, DeflatedBytes& output,
                              uint16_t& flags) {
  Engines& e = *engines_;
  output.clear();
  if (level_ >= kOwnOptimalLevel) {
    try {
      std::vector<uint8_t> made;
      OptimalDeflate(input, last, OptimalDeflateSettings{}, made);
      output.assign(made.begin(), made.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
    flags |= LevelFlags(level_);
    return true;
  }
#if defined(QUORVEX_HAVE_LIBDEFLATE)
  if (!e.library) e.library.reset(libdeflate_alloc_compressor(level_));
  if (!e.library) return false;
  output.resize(libdeflate_deflate_compress_bound(e.library.get(), input.size()));
  const size_t size = libdeflate_deflate_compress(e.library.get(), input.data(), input.size(),
                                                  output.data(), output.size());
  if (size == 0) return false;
  output.resize(size);
  if (!last) {
    e.scratch.resize(size_t{64} << 10);
    if (!ContinueAfter(output, e.scratch)) return false;
  }
  flags |= LevelFlags(level_);
  return true;
#else
  if (!e.own) e.own = CreateCompressor();
  e.stage.resize(kStageSize);
  OwnIo io{input, &output};
  CompressChunk(*e.own, &io, PullOwn, DrainOwn, std::min(level_, kOwnHighestLevel), e.stage.data(),
                kStageSize, &flags, last);
  return e.own->failureText == nullptr;
#endif
}

}  // namespace quorvex
