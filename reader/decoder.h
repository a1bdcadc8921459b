// The decoders that turn an entry's compressed bytes into its content, one per method family,
// behind one interface: the entry stream (entry_stream.cpp) feeds a decoder piece by piece and
// knows no codec. Each decoder lives in its own file, which CMake compiles only where the
// decoder's library is found (reader/CMakeLists.txt); the method table (methods.cpp) names the
// factories that were built.
//
// A decoder's library types stay inside its file: this header names none of them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "reader/reader_status.h"

namespace quorvex {

// The most memory a decoder may take for one entry (an xz dictionary or a Zstandard window beyond
// it fails the entry instead).
inline constexpr uint64_t kMaxDecoderMemory = uint64_t{256} << 20;
// A deflated entry of at most this many compressed bytes, read into a buffer of at least its
// stated size, may be inflated whole in one call where a whole-entry engine is built in.
inline constexpr uint32_t kWholeEntryLimit = 1u << 20;

// What one decoder call did.
// Invariants: consumed <= the input offered; produced <= the room offered.
struct DecodeStep {
  ReaderStatus status = STATUS_OK;
  uint32_t consumed = 0;
  uint32_t produced = 0;
  bool ended = false;  // the compressed stream says it is complete
};

// One method's decoder. A decoder is made once and started again for every entry of its method,
// so that an archive of many small entries does not allocate and free a codec's state per entry.
// Its destructor ends whatever the codec's library set up.
class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  virtual ~Decoder() = default;

  // Prepares for the first byte of a new entry, discarding what an earlier entry left. A set-up
  // that fails (no memory) is not reported here: the first Decode then returns
  // STATUS_INFLATE_STREAM_ERROR or a memory error, so that opening an entry never fails on it.
  virtual void Start() = 0;

  // Decodes from [in, in + inSize) into [out, out + outSize). The input not consumed is offered
  // again on the next call, with more behind it; a call with no input lets the decoder deliver
  // output it holds.
  // Return values (DecodeStep):
  //   status STATUS_OK                    - progress as counted; `ended` once the stream is
  //                                         complete
  //   status STATUS_INFLATE_DATA_ERROR    - the data is corrupt
  //   status STATUS_INFLATE_BUFFER_ERROR  - no progress is possible (the input ended early)
  //   status STATUS_INFLATE_MEMORY_ERROR  - the codec ran out of memory, or the data asks for
  //                                         more than kMaxDecoderMemory
  //   status STATUS_INFLATE_STREAM_ERROR  - the set-up by Start had failed
  virtual DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) = 0;

  // True for a decoder whose output is its input (stored data). Its data has no end marker of its
  // own: input that runs out before the stated size is a short entry, which the caller finds,
  // not a decoder failure. Plain data of such a method may be read straight into the caller's
  // buffer, bypassing the decoder.
  virtual bool PassesThrough() const { return false; }

  // A decoder with an engine for whole entries returns room for `compressedSize` bytes of
  // input, which the stream fills with the entry's whole data before handing it to DecodeWhole.
  // Empty (the default) when the entry is too large for it or the room cannot be allocated: the
  // streaming Decode then reads the entry.
  virtual std::span<uint8_t> WholeInput(uint64_t /*compressedSize*/) { return {}; }

  // Decodes a whole entry held in WholeInput's room into `out`, in one call.
  // Return values: the bytes produced (the stream ended there); none when the engine refuses the
  // data or it would not fit `out` - the stream is then read by Decode from its start, so every
  // result on damaged data is the streaming engine's.
  virtual std::optional<size_t> DecodeWhole(std::span<const uint8_t> /*in*/,
                                            std::span<uint8_t> /*out*/) {
    return std::nullopt;
  }
};

// Makes the decoder of one method (the method table passes the number, for a factory that serves
// more than one); null when it cannot be allocated.
using DecoderFactory = std::unique_ptr<Decoder> (*)(uint32_t method);

// The factories, each defined in its decoder's file. Stored and deflate are always built; the
// others only where their libraries are found. Deflate64, which no system library decodes, is
// always built too.
std::unique_ptr<Decoder> MakeStoredDecoder(uint32_t method);
std::unique_ptr<Decoder> MakeDeflateDecoder(uint32_t method);
std::unique_ptr<Decoder> MakeDeflate64Decoder(uint32_t method);  // our own, always built
std::unique_ptr<Decoder> MakeBzip2Decoder(uint32_t method);
std::unique_ptr<Decoder> MakeLzmaDecoder(uint32_t method);  // LZMA and xz
std::unique_ptr<Decoder> MakeZstandardDecoder(uint32_t method);

// A decoder allocated without throwing: the stream turns a null owner into STATUS_NO_MEMORY.
template <typename T, typename... Arguments>
std::unique_ptr<Decoder> MakeDecoderOrNull(Arguments&&... arguments) {
  return std::unique_ptr<Decoder>(new (std::nothrow) T(std::forward<Arguments>(arguments)...));
}

}  // namespace quorvex
