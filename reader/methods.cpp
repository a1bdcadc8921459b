#include "reader/methods.h"

#include <array>

#include "zipformat/records.h"

namespace quorvex {
namespace {

// The optional decoders: CMake compiles a decoder's file, and defines its QUORVEX_HAVE_ name, only
// where it finds the decoder's library. Without one, its methods are refused by name like any
// other method the reader does not decode.
#if defined(QUORVEX_HAVE_BZIP2)
constexpr DecoderFactory kBzip2Decoder = MakeBzip2Decoder;
#else
constexpr DecoderFactory kBzip2Decoder = nullptr;
#endif
#if defined(QUORVEX_HAVE_LZMA)
constexpr DecoderFactory kLzmaDecoder = MakeLzmaDecoder;
#else
constexpr DecoderFactory kLzmaDecoder = nullptr;
#endif
#if defined(QUORVEX_HAVE_ZSTD)
constexpr DecoderFactory kZstandardDecoder = MakeZstandardDecoder;
#else
constexpr DecoderFactory kZstandardDecoder = nullptr;
#endif

// Ordered by number.
constexpr std::array<MethodRow, 22> kMethods{{
    {zip::kMethodStored, "Stored", MakeStoredDecoder},
    {1, "Shrink"},
    {2, "Reduce"},
    {3, "Reduce"},
    {4, "Reduce"},
    {5, "Reduce"},
    {6, "Implode"},
    {zip::kMethodDeflated, "Deflate", MakeDeflateDecoder},
    {zip::kMethodDeflate64, "Deflate64", MakeDeflate64Decoder},
    {10, "PKWARE DCL Implode"},
    {zip::kMethodBzip2, "bzip2", kBzip2Decoder},
    {zip::kMethodLzma, "LZMA", kLzmaDecoder},
    {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"},
    {19, "IBM LZ77"},
    {zip::kMethodZstandard, "Zstandard", kZstandardDecoder},
    {94, "MP3"},
    {zip::kMethodXz, "xz", kLzmaDecoder},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
    {99, "AES encryption"},
}};

}  // namespace

const MethodRow* FindMethod(uint32_t method) {
  for (const MethodRow& row : kMethods) {
    if (row.method == method) return &row;
  }
  return nullptr;
}

bool IsSupportedMethod(uint32_t method) {
  const MethodRow* row = FindMethod(method);
  return row != nullptr && row->makeDecoder != nullptr;
}

std::string UnsupportedMethodReason(uint32_t method) {
  std::string reason = "unsupported compression method " + std::to_string(method);
  if (const MethodRow* row = FindMethod(method)) reason += std::string(" (") + row->name + ")";
  return reason;
}

}  // namespace quorvex
