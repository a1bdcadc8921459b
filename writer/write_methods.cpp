/*
 * Compresses an entry's data with a codec picked from one constant table. EncodeEntryData looks
 * its method up through FindWriteMethod, so a method without an encoder is turned down before the
 * header is touched or the source read. It then sets the header fields, starts the encoder and
 * moves the data block by block until the encoder reports its stream complete.
 */
#include "writer/write_methods.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "writer/entry_sealing.h"

namespace quorvex {
namespace {

#if defined(QUORVEX_HAVE_BZIP2)
constexpr EncoderFactory kBzip2Encoder = MakeBzip2Encoder;
#else
constexpr EncoderFactory kBzip2Encoder = nullptr;
#endif
#if defined(QUORVEX_HAVE_LZMA)
constexpr EncoderFactory kLzmaEncoder = MakeLzmaEncoder;
#else
constexpr EncoderFactory kLzmaEncoder = nullptr;
#endif
#if defined(QUORVEX_HAVE_ZSTD)
constexpr EncoderFactory kZstandardEncoder = MakeZstandardEncoder;
#else
constexpr EncoderFactory kZstandardEncoder = nullptr;
#endif

// Version needed to extract: 4.6 for bzip2, 6.3 for LZMA, xz and Zstandard. Bit 1 of an LZMA
// entry says that its stream ends with an end marker.
constexpr uint16_t kLzmaEndMarkerFlag = 0x0002;
constexpr std::array<WriteMethodRow, 4> kWriteMethods{{
    {zip::kMethodBzip2, "bzip2", 1, 9, 9, 46, 0, kBzip2Encoder},
    {zip::kMethodLzma, "LZMA", 1, 9, 6, 63, kLzmaEndMarkerFlag, kLzmaEncoder},
    {zip::kMethodZstandard, "Zstandard", 1, 22, 3, 63, 0, kZstandardEncoder},
    {zip::kMethodXz, "xz", 1, 9, 6, 63, 0, kLzmaEncoder},
}};

// The writer's output stage, with an input stage of the same size beside it.
constexpr uint32_t kInputSize = kDataBufferSize;

}  // namespace

const WriteMethodRow* FindWriteMethod(uint16_t method) {
  for (const WriteMethodRow& row : kWriteMethods) {
    // A known method without a factory gets the same answer as an unknown one, so callers need not
    // test makeEncoder.
    if (row.method == method) return row.makeEncoder != nullptr ? &row : nullptr;
  }
  return nullptr;
}

ResultCode EncodeEntryData(ArchiveWriter& writer, EntryHeader& header) {
  const WriteMethodRow* row = FindWriteMethod(header.dataMethod);
  if (row == nullptr) return RESULT_BAD_ARGUMENTS;
  header.flags |= row->flags;
  // The higher need wins: a header already at 45 becomes 46 for bzip2, while one above the row's
  // value keeps its own.
  header.versionNeeded = std::max(header.versionNeeded, row->versionNeeded);
  const int chosen = writer.source.options != nullptr ? writer.source.options->methodLevel : 0;
  const int level = chosen == 0 ? row->defaultLevel : chosen;
  const int64_t size = writer.source.sourceSize;
  const std::unique_ptr<Encoder> encoder = row->makeEncoder(header.dataMethod);
  const std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kInputSize]);
  if (!encoder || !input) return RESULT_CODEC_FAILED;
  // A negative size means the length is not known, and UINT64_MAX passes that on; libzstd reads
  // that value as "size unknown".
  if (!encoder->Start(level, size >= 0 ? static_cast<uint64_t>(size) : UINT64_MAX)) {
    return RESULT_CODEC_FAILED;
  }
  uint8_t* const output = writer.dataBuffer->data();
  for (;;) {
    const int32_t n = ReadEntrySource(writer, input.get(), kInputSize);
    // End of input and a read error both finish the stream, so RESULT_OK does not prove that the
    // source was read in full.
    const bool finish = n <= 0;
    const auto count = static_cast<uint32_t>(std::max<int32_t>(n, 0));
    for (uint32_t offered = 0;;) {
      const EncodeStep step =
          encoder->Encode(input.get() + offered, count - offered, output, kDataBufferSize, finish);
      if (step.failed) return RESULT_CODEC_FAILED;
      if (step.produced > 0 && WriteEntryData(writer, output, step.produced) != step.produced) {
        return RESULT_WRITE_FAILED;
      }
      offered += step.consumed;
      if (step.done) return RESULT_OK;
      // When finishing, the loop goes on with no input left until the encoder is done, because
      // what it still holds may fill the output buffer several times.
      if (!finish && offered == count) break;
    }
  }
}

}  // namespace quorvex
