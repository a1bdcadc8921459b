#include "reader/entry_stream.h"

#include <zlib.h>

// bzip2, LZMA/xz and Zstandard are read where their libraries are built in; without one, its
// methods are refused by name like any other method the reader does not know.
#if defined(QUORVEX_HAVE_BZIP2)
#include <bzlib.h>
#endif
#if defined(QUORVEX_HAVE_LZMA)
#include <lzma.h>
#endif
#if defined(QUORVEX_HAVE_ZSTD)
#include <zstd.h>
#include <zstd_errors.h>
#endif

#if defined(QUORVEX_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif
#if defined(QUORVEX_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "zipformat/crc32.h"
#include "zipformat/records.h"

namespace quorvex {

#if !defined(QUORVEX_HAVE_ISAL)
// Raw deflate: no zlib header or trailer, a 32 KiB window.
constexpr int kRawDeflateWindowBits = -15;
#endif
#if defined(QUORVEX_HAVE_ZSTD)
// Zstandard frames may ask for a window of at most 2^27 bytes (the format's usual limit).
constexpr int kZstandardWindowLogMax = 27;
#endif
#if defined(QUORVEX_HAVE_LZMA)
// The LZMA header of a ZIP entry: version (2 bytes), properties size (2 bytes), properties.
constexpr size_t kLzmaHeaderSize = 4;
constexpr size_t kLzmaPropertiesSize = 5;
#endif

// One decoder; only the member of `method` is set up.
struct Decoder {
  uint32_t method = 0;
  bool ready = false;  // set-up succeeded; its end call is owed
  z_stream inflate{};  // zalloc, zfree and opaque null: zlib's own allocator
#if defined(QUORVEX_HAVE_ISAL)
  // Where ISA-L is built in, its igzip inflate does raw inflate instead of zlib: about twice
  // zlib's speed on text and programs, in bounded memory (the state holds the window).
  std::unique_ptr<inflate_state> isal;  // left unfilled until isal_inflate_init (87 KB)
#endif
#if defined(QUORVEX_HAVE_LIBDEFLATE)
  // A deflated entry small enough to hold whole is inflated in one call by libdeflate, faster
  // than the streaming engines (bench/inflate_bench: about 1.2x ISA-L on JPEG data, 1.1x on
  // text). Both are kept for the next entry.
  libdeflate_decompressor* whole = nullptr;
  std::unique_ptr<uint8_t[]> wholeInput;  // kWholeEntryLimit bytes
#endif
#if defined(QUORVEX_HAVE_BZIP2)
  bz_stream bzip2{};
#endif
#if defined(QUORVEX_HAVE_LZMA)
  lzma_stream lzma = LZMA_STREAM_INIT;
  // LZMA: the ZIP header in front of the raw stream, gathered across reads.
  std::array<uint8_t, kLzmaHeaderSize + kLzmaPropertiesSize> lzmaHeader{};
  size_t lzmaHeaderHave = 0;
#endif
#if defined(QUORVEX_HAVE_ZSTD)
  ZSTD_DStream* zstd = nullptr;
#endif
};

void DecoderDeleter::operator()(Decoder* d) const noexcept {
  if (d->ready) {
    switch (d->method) {
      case zip::kMethodDeflated:
#if !defined(QUORVEX_HAVE_ISAL)
        inflateEnd(&d->inflate);
#endif
        break;
#if defined(QUORVEX_HAVE_BZIP2)
      case zip::kMethodBzip2:
        BZ2_bzDecompressEnd(&d->bzip2);
        break;
#endif
#if defined(QUORVEX_HAVE_LZMA)
      case zip::kMethodLzma:
      case zip::kMethodXz:
        lzma_end(&d->lzma);
        break;
#endif
      default:
        break;
    }
  }
#if defined(QUORVEX_HAVE_ZSTD)
  if (d->zstd != nullptr) ZSTD_freeDStream(d->zstd);
#endif
#if defined(QUORVEX_HAVE_LIBDEFLATE)
  if (d->whole != nullptr) libdeflate_free_decompressor(d->whole);
#endif
  std::default_delete<Decoder>()(d);
}

void EntryStreamDeleter::operator()(EntryStream* stream) const noexcept {
  std::default_delete<EntryStream>()(stream);
}

namespace {

namespace local = zip::local_header;

// Allocation that reports failure as a null owner instead of throwing: the reader turns it into
// STATUS_NO_MEMORY.
template <typename T>
T* AllocateOrNull(auto&&... arguments) {
  return new (std::nothrow) T(std::forward<decltype(arguments)>(arguments)...);
}

uint8_t* AllocateBytesOrNull(size_t count) {
  return new (std::nothrow) uint8_t[count];
}

// What one decoder call did.
struct DecodeStep {
  ReaderStatus status = STATUS_OK;
  uint32_t consumed = 0;
  uint32_t produced = 0;
  bool ended = false;  // the compressed stream says it is complete
};

// Raw inflate of one span into another: the step a faster engine may replace (unused where
// ISA-L is built in).
[[maybe_unused]] DecodeStep InflateStep(z_stream& z, const uint8_t* in, uint32_t inSize,
                                        uint8_t* out, uint32_t outSize) {
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = inSize;
  z.next_out = out;
  z.avail_out = outSize;
  const int r = inflate(&z, Z_NO_FLUSH);
  DecodeStep step{STATUS_OK, inSize - z.avail_in, outSize - z.avail_out, r == Z_STREAM_END};
  if (r != Z_OK && r != Z_STREAM_END) step.status = StatusFromZlib(r);
  return step;
}

#if defined(QUORVEX_HAVE_ISAL)
// The same step by ISA-L, with the statuses zlib's inflate would give: corrupt data (an invalid
// block, symbol or look-back distance) is a data error, and a call that can make no progress (the
// input ended before the stream did) a buffer error.
DecodeStep IsalInflateStep(inflate_state& state, const uint8_t* in, uint32_t inSize, uint8_t* out,
                           uint32_t outSize) {
  state.next_in = const_cast<uint8_t*>(in);
  state.avail_in = inSize;
  state.next_out = out;
  state.avail_out = outSize;
  const int r = isal_inflate(&state);
  DecodeStep step{STATUS_OK, inSize - state.avail_in, outSize - state.avail_out,
                  state.block_state == ISAL_BLOCK_FINISH};
  if (r < 0) {
    step.status = STATUS_INFLATE_DATA_ERROR;
  } else if (!step.ended && step.consumed == 0 && step.produced == 0) {
    step.status = STATUS_INFLATE_BUFFER_ERROR;
  }
  return step;
}
#endif

#if defined(QUORVEX_HAVE_BZIP2)
DecodeStep Bzip2Step(bz_stream& b, const uint8_t* in, uint32_t inSize, uint8_t* out,
                     uint32_t outSize) {
  b.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
  b.avail_in = inSize;
  b.next_out = reinterpret_cast<char*>(out);
  b.avail_out = outSize;
  const int r = BZ2_bzDecompress(&b);
  DecodeStep step{STATUS_OK, inSize - b.avail_in, outSize - b.avail_out, r == BZ_STREAM_END};
  if (r == BZ_MEM_ERROR) {
    step.status = STATUS_INFLATE_MEMORY_ERROR;
  } else if (r != BZ_OK && r != BZ_STREAM_END) {
    step.status = STATUS_INFLATE_DATA_ERROR;
  }
  return step;
}

#endif

#if defined(QUORVEX_HAVE_LZMA)
DecodeStep LzmaStep(lzma_stream& l, const uint8_t* in, uint32_t inSize, uint8_t* out,
                    uint32_t outSize) {
  l.next_in = in;
  l.avail_in = inSize;
  l.next_out = out;
  l.avail_out = outSize;
  const lzma_ret r = lzma_code(&l, LZMA_RUN);
  DecodeStep step{STATUS_OK, static_cast<uint32_t>(inSize - l.avail_in),
                  static_cast<uint32_t>(outSize - l.avail_out), r == LZMA_STREAM_END};
  if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) {
    step.status = STATUS_INFLATE_MEMORY_ERROR;
  } else if (r == LZMA_BUF_ERROR) {
    step.status = STATUS_INFLATE_BUFFER_ERROR;
  } else if (r != LZMA_OK && r != LZMA_STREAM_END) {
    step.status = STATUS_INFLATE_DATA_ERROR;
  }
  return step;
}

#endif

#if defined(QUORVEX_HAVE_ZSTD)
DecodeStep ZstdStep(ZSTD_DStream* z, const uint8_t* in, uint32_t inSize, uint8_t* out,
                    uint32_t outSize) {
  ZSTD_inBuffer input{in, inSize, 0};
  ZSTD_outBuffer output{out, outSize, 0};
  const size_t r = ZSTD_decompressStream(z, &output, &input);
  DecodeStep step{STATUS_OK, static_cast<uint32_t>(input.pos), static_cast<uint32_t>(output.pos),
                  r == 0};
  if (ZSTD_isError(r)) {
    step.status = ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? STATUS_INFLATE_MEMORY_ERROR
                                                                       : STATUS_INFLATE_DATA_ERROR;
  }
  return step;
}

#endif

#if defined(QUORVEX_HAVE_LZMA)
// LZMA in a ZIP entry: first the 4-byte header and the 5 properties bytes (gathered, since a read
// may split them), then a raw LZMA1 stream whose decoder is set up from those properties.
DecodeStep LzmaEntryStep(Decoder& d, const uint8_t* in, uint32_t inSize, uint8_t* out,
                         uint32_t outSize) {
  uint32_t used = 0;
  if (!d.ready) {
    const size_t take = std::min<size_t>(d.lzmaHeader.size() - d.lzmaHeaderHave, inSize);
    std::memcpy(d.lzmaHeader.data() + d.lzmaHeaderHave, in, take);
    d.lzmaHeaderHave += take;
    used = static_cast<uint32_t>(take);
    if (d.lzmaHeaderHave < d.lzmaHeader.size()) return {STATUS_OK, used, 0, false};
    const size_t propertiesSize = d.lzmaHeader[2] | size_t{d.lzmaHeader[3]} << 8;
    if (propertiesSize != kLzmaPropertiesSize) return {STATUS_INFLATE_DATA_ERROR};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, d.lzmaHeader.data() + kLzmaHeaderSize,
                               kLzmaPropertiesSize) != LZMA_OK) {
      return {STATUS_INFLATE_DATA_ERROR};
    }
    const auto* options = static_cast<const lzma_options_lzma*>(filters[0].options);
    const bool tooLarge = options->dict_size > kMaxDecoderMemory;
    const lzma_ret r = tooLarge ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&d.lzma, filters);
    free(filters[0].options);  // allocated by liblzma with malloc
    if (r != LZMA_OK) return {STATUS_INFLATE_MEMORY_ERROR};
    d.ready = true;
  }
  DecodeStep step = LzmaStep(d.lzma, in + used, inSize - used, out, outSize);
  step.consumed += used;
  return step;
}
#endif

// Sets up the decoder of `method`; a failure leaves it not ready, which the first read reports.
// A deflate decoder left by an earlier entry is reset in place rather than allocated again: an
// archive of many small files would otherwise allocate and free the engine's state per entry.
void StartDecoder(Decoder& d) {
  switch (d.method) {
    case zip::kMethodDeflated:
#if defined(QUORVEX_HAVE_ISAL)
      // Default-initialised, not zeroed: isal_inflate_init sets every field the engine reads.
      if (!d.isal) d.isal.reset(new (std::nothrow) inflate_state);
      if (d.isal) {
        isal_inflate_init(d.isal.get());
        d.isal->crc_flag = ISAL_DEFLATE;  // raw: no wrapper, no checksum (the reader keeps its own)
      }
      d.ready = d.isal != nullptr;
#else
      if (d.ready && inflateReset(&d.inflate) != Z_OK) {
        inflateEnd(&d.inflate);
        d.ready = false;
      }
      if (!d.ready) d.ready = inflateInit2(&d.inflate, kRawDeflateWindowBits) == Z_OK;
#endif
      break;
#if defined(QUORVEX_HAVE_BZIP2)
    case zip::kMethodBzip2:
      d.ready = BZ2_bzDecompressInit(&d.bzip2, 0, 0) == BZ_OK;
      break;
#endif
#if defined(QUORVEX_HAVE_LZMA)
    case zip::kMethodXz:
      d.ready = lzma_stream_decoder(&d.lzma, kMaxDecoderMemory, 0) == LZMA_OK;
      break;
#endif
#if defined(QUORVEX_HAVE_ZSTD)
    case zip::kMethodZstandard:
      d.zstd = ZSTD_createDStream();
      d.ready = d.zstd != nullptr && !ZSTD_isError(ZSTD_DCtx_setParameter(
                                         d.zstd, ZSTD_d_windowLogMax, kZstandardWindowLogMax));
      break;
#endif
    default:  // LZMA starts once its header has arrived
      break;
  }
}

DecodeStep Decode(Decoder& d, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
#if defined(QUORVEX_HAVE_LZMA)
  if (d.method == zip::kMethodLzma) return LzmaEntryStep(d, in, inSize, out, outSize);
#endif
  if (!d.ready) return {STATUS_INFLATE_STREAM_ERROR};
  switch (d.method) {
    case zip::kMethodDeflated:
#if defined(QUORVEX_HAVE_ISAL)
      return IsalInflateStep(*d.isal, in, inSize, out, outSize);
#else
      return InflateStep(d.inflate, in, inSize, out, outSize);
#endif
#if defined(QUORVEX_HAVE_BZIP2)
    case zip::kMethodBzip2:
      return Bzip2Step(d.bzip2, in, inSize, out, outSize);
#endif
#if defined(QUORVEX_HAVE_LZMA)
    case zip::kMethodXz:
      return LzmaStep(d.lzma, in, inSize, out, outSize);
#endif
#if defined(QUORVEX_HAVE_ZSTD)
    case zip::kMethodZstandard:
      return ZstdStep(d.zstd, in, inSize, out, outSize);
#endif
    default:  // IsSupportedMethod keeps every other method away from here
      return {STATUS_INFLATE_STREAM_ERROR};
  }
}

// Reads the next compressed chunk into the input buffer and decrypts it in place.
ReaderStatus Refill(EntryStream& s, ArchiveSource& source) {
  const auto k = static_cast<uint32_t>(std::min<uint64_t>(kEntryInputSize, s.compressedLeft));
  const uint64_t position = s.bytesBefore + s.dataPosition;
  std::optional<ReaderStatus> ahead;
  if (s.readAhead) ahead = s.readAhead->Take(position, k);
  if (ahead) {
    if (*ahead != STATUS_OK) return STATUS_IO_ERROR;
    std::swap(s.inputBuffer, s.aheadBuffer);
  } else {
    if (PositionSource(source, position) != STATUS_OK) return STATUS_IO_ERROR;
    if (ReadItems(source, s.inputBuffer.get(), k, 1) != 1) return STATUS_IO_ERROR;
  }
  s.dataPosition += k;
  s.compressedLeft -= k;
  s.input = s.inputBuffer.get();
  s.inputLeft = k;
  if (s.encrypted) {
    for (uint32_t i = 0; i < k; ++i)
      s.inputBuffer[i] = DecryptByte(s.keys, s.inputBuffer[i]);
  }
  if (s.readAhead && s.compressedLeft > 0) {
    s.readAhead->Begin(
        s.bytesBefore + s.dataPosition, s.aheadBuffer.get(),
        static_cast<uint32_t>(std::min<uint64_t>(kEntryInputSize, s.compressedLeft)));
  }
  return STATUS_OK;
}

#if defined(QUORVEX_HAVE_LIBDEFLATE)
enum class Whole {
  kNotDone,  // the streaming engine reads the entry
  kDone,     // inflated; the stream has ended
  kIoError,  // the compressed bytes cannot be positioned or read in full
};

// Inflates the whole of a small, plain deflated entry into `out` in one call, before anything
// else was read of it. An entry too large, an allocation that fails, or data that libdeflate
// refuses or that is larger than stated leave the stream as it was: the streaming engine then
// reads the entry and reports what it finds, so every result on damaged data stays its own.
Whole InflateWholeEntry(EntryStream& s, ArchiveSource& source, uint8_t* out, uint32_t n,
                        uint32_t& produced) {
  Decoder& d = *s.decoder;
  if (s.uncompressedLeft > n || s.compressedLeft > kWholeEntryLimit) return Whole::kNotDone;
  if (d.whole == nullptr) d.whole = libdeflate_alloc_decompressor();
  if (!d.wholeInput) d.wholeInput.reset(AllocateBytesOrNull(kWholeEntryLimit));
  if (d.whole == nullptr || !d.wholeInput) return Whole::kNotDone;
  const auto inSize = static_cast<uint32_t>(s.compressedLeft);
  if (PositionSource(source, s.bytesBefore + s.dataPosition) != STATUS_OK ||
      (inSize > 0 && ReadItems(source, d.wholeInput.get(), inSize, 1) != 1)) {
    return Whole::kIoError;
  }
  size_t used = 0;
  size_t made = 0;
  if (libdeflate_deflate_decompress_ex(d.whole, d.wholeInput.get(), inSize, out,
                                       static_cast<size_t>(s.uncompressedLeft), &used,
                                       &made) != LIBDEFLATE_SUCCESS) {
    return Whole::kNotDone;
  }
  s.dataPosition += inSize;
  s.compressedLeft = 0;
  produced = static_cast<uint32_t>(made);
  return Whole::kDone;
}
#endif

// Passes over the encryption header bytes at the front of the input; checks the last one.
ReaderStatus SkipEncryptionHeader(EntryStream& s) {
  const uint32_t h = std::min(s.headerLeft, s.inputLeft);
  if (h == 0) return STATUS_OK;
  const uint8_t last = s.input[h - 1];
  s.input += h;
  s.inputLeft -= h;
  s.headerLeft -= h;
  return s.headerLeft == 0 && last != s.checkByte ? STATUS_CHECK_BYTE_MISMATCH : STATUS_OK;
}

struct MethodName {
  uint32_t method;
  const char* name;
};

constexpr std::array<MethodName, 16> kMethodNames{{{1, "Shrink"},
                                                   {2, "Reduce"},
                                                   {3, "Reduce"},
                                                   {4, "Reduce"},
                                                   {5, "Reduce"},
                                                   {6, "Implode"},
                                                   {9, "Deflate64"},
                                                   {10, "PKWARE DCL Implode"},
                                                   {16, "IBM z/OS CMPSC"},
                                                   {18, "IBM TERSE"},
                                                   {19, "IBM LZ77"},
                                                   {94, "MP3"},
                                                   {96, "JPEG"},
                                                   {97, "WavPack"},
                                                   {98, "PPMd"},
                                                   {99, "AES encryption"}}};

}  // namespace

void UpdateKeys(CipherKeys& keys, uint8_t plain) {
  keys.key0 = Crc32Step(keys.key0, plain);
  keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
  keys.key2 = Crc32Step(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

uint8_t DecryptByte(CipherKeys& keys, uint8_t cipher) {
  const uint32_t t = (keys.key2 & 0xFFFF) | 2;
  const auto plain = static_cast<uint8_t>(cipher ^ ((t * (t ^ 1)) >> 8));
  UpdateKeys(keys, plain);
  return plain;
}

bool IsSupportedMethod(uint32_t method) {
  switch (method) {
    case zip::kMethodStored:
    case zip::kMethodDeflated:
#if defined(QUORVEX_HAVE_BZIP2)
    case zip::kMethodBzip2:
#endif
#if defined(QUORVEX_HAVE_LZMA)
    case zip::kMethodLzma:
    case zip::kMethodXz:
#endif
#if defined(QUORVEX_HAVE_ZSTD)
    case zip::kMethodZstandard:
#endif
      return true;
    default:
      return false;
  }
}

std::string UnsupportedMethodReason(uint32_t method) {
  std::string reason = "unsupported compression method " + std::to_string(method);
  for (const MethodName& known : kMethodNames) {
    if (known.method == method) return reason + " (" + known.name + ")";
  }
  return reason;
}

ReaderStatus CheckLocalHeader(DirectoryCursor* cursor) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  if (cursor->local) return STATUS_OK;  // read and checked for this entry already
  ArchiveSource& source = cursor->entrySource;
  const uint64_t start = cursor->bytesBefore + cursor->localHeaderOffset;
  std::array<uint8_t, local::kFixedSize> fixed;
  if (PositionSource(source, start) != STATUS_OK || ReadExactly(source, fixed) != STATUS_OK) {
    cursor->failureDetail = "the local header cannot be read";
    return STATUS_IO_ERROR;
  }
  const auto f = [&](local::Field field) { return zip::LoadField(fixed, local::kFields[field]); };
  const CentralRecord& central = cursor->current;
  if (f(local::kSignatureField) != local::kSignature) {
    cursor->failureDetail = "no local header where the central directory points";
    return STATUS_BAD_RECORD;
  }
  if (!IsSupportedMethod(central.method)) {
    cursor->failureDetail = UnsupportedMethodReason(central.method);
    return STATUS_BAD_RECORD;
  }
  if (central.flags & zip::kFlagStrongEncryption) {
    cursor->failureDetail = "strong encryption is not supported";
    return STATUS_BAD_RECORD;
  }
  if (f(local::kMethod) != central.method) {
    cursor->failureDetail = "the local header names another compression method";
    return STATUS_BAD_RECORD;
  }
  const uint32_t nameLength = f(local::kNameLength);
  const uint32_t extraLength = f(local::kExtraLength);
  if (nameLength != central.nameLength) {
    cursor->failureDetail = "the local name differs from the central name";
    return STATUS_BAD_RECORD;
  }
  LocalHeader header;
  // Both buffers keep their room from entry to entry: no allocation per entry.
  std::vector<uint8_t>& name = cursor->localName;
  name.resize(nameLength);
  if (ReadExactly(source, name) != STATUS_OK) {
    cursor->failureDetail = "the local header cannot be read";
    return STATUS_IO_ERROR;
  }
  if (name != cursor->storedName) {
    cursor->failureDetail = "the local name differs from the central name";
    return STATUS_BAD_RECORD;
  }
  header.extra = std::move(cursor->spareExtra);
  header.extra.resize(extraLength);
  if (ReadExactly(source, header.extra) != STATUS_OK) return STATUS_EXTRA_UNREADABLE;
  header.flags = f(local::kFlags);
  if ((header.flags & zip::kFlagDataDescriptor) == 0) {
    uint64_t size = f(local::kUncompressedSize);
    uint64_t compressed = f(local::kCompressedSize);
    if (!ApplyZip64Extra(header.extra, size, compressed, nullptr, nullptr) ||
        f(local::kCrc) != central.crc || compressed != central.compressedSize ||
        size != central.uncompressedSize) {
      cursor->failureDetail = "the local header's CRC-32 or sizes differ from the central ones";
      return STATUS_BAD_RECORD;
    }
  }
  header.extraOffset = cursor->localHeaderOffset + local::kFixedSize + nameLength;
  header.dataStart = header.extraOffset + extraLength;
  // A compressed size near 2^64 must not wrap past the check.
  if (central.compressedSize > std::numeric_limits<uint64_t>::max() - header.dataStart) {
    cursor->failureDetail = "the compressed size runs past any file";
    return STATUS_BAD_RECORD;
  }
  if (const ReaderStatus status =
          CheckNoOverlap(*cursor, header.dataStart + central.compressedSize);
      status != STATUS_OK) {
    return status;
  }
  cursor->local = std::move(header);
  return STATUS_OK;
}

ReaderStatus OpenEntryStream(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->entryValid) return STATUS_BAD_CALL;
  if (cursor->stream) CloseEntryStream(cursor);
  if (CheckLocalHeader(cursor) != STATUS_OK) return STATUS_BAD_RECORD;

  // The input buffer and deflate decoder of the stream closed last are used again.
  std::unique_ptr<EntryStream, EntryStreamDeleter> stream = std::move(cursor->spareStream);
  if (!stream) stream.reset(AllocateOrNull<EntryStream>());
  if (!stream) return STATUS_NO_MEMORY;
  std::unique_ptr<uint8_t[]> inputBuffer = std::move(stream->inputBuffer);
  std::unique_ptr<Decoder, DecoderDeleter> decoder = std::move(stream->decoder);
  *stream = EntryStream{};
  if (!inputBuffer) inputBuffer.reset(AllocateBytesOrNull(kEntryInputSize));
  if (!inputBuffer) return STATUS_NO_MEMORY;
  stream->inputBuffer = std::move(inputBuffer);

  const CentralRecord& central = cursor->current;
  EntryStream& s = *stream;
  s.runningCrc = 0;
  s.expectedCrc = central.crc;
  s.method = central.method;
  s.bytesBefore = cursor->bytesBefore;
  s.compressedLeft = central.compressedSize;
  s.uncompressedLeft = central.uncompressedSize;
  s.encrypted = (central.flags & zip::kFlagEncrypted) != 0;
  if (s.method != zip::kMethodStored) {
    if (!decoder || decoder->method != zip::kMethodDeflated || s.method != zip::kMethodDeflated) {
      decoder.reset(AllocateOrNull<Decoder>());
      if (!decoder) return STATUS_NO_MEMORY;
      decoder->method = s.method;
    }
    StartDecoder(*decoder);
  }
  s.decoder = std::move(decoder);  // kept through a stored entry for the deflated ones after it
  // With bit 3 the CRC was not known when the header was encrypted; the DOS time stands in.
  s.checkByte = static_cast<uint8_t>(
      (central.flags & zip::kFlagDataDescriptor) ? central.dosDateTime >> 8 : central.crc >> 24);
  s.headerLeft = s.encrypted ? kEncryptionHeaderSize : 0;
  s.keys = kInitialCipherKeys;
  s.dataPosition = cursor->local->dataStart;
  // The encryption header comes first: checked now, before the caller writes anything.
  while (s.headerLeft > 0 && s.compressedLeft > 0) {
    if (const ReaderStatus status = Refill(s, cursor->entrySource); status != STATUS_OK) {
      return status;
    }
    if (const ReaderStatus status = SkipEncryptionHeader(s); status != STATUS_OK) return status;
  }
  cursor->stream = std::move(stream);
  return STATUS_OK;
}

StreamRead ReadEntryStream(DirectoryCursor* cursor, uint8_t* buffer, uint32_t n) {
  if (cursor == nullptr || !cursor->stream) return {STATUS_BAD_CALL};
  if (n == 0) return {STATUS_OK, 0, false};
  EntryStream& s = *cursor->stream;
  if (s.uncompressedLeft == 0) return {STATUS_OK, 0, true};
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(n, s.uncompressedLeft));
  uint32_t count = 0;
#if defined(QUORVEX_HAVE_LIBDEFLATE)
  const CentralRecord& central = cursor->current;
  if (s.method == zip::kMethodDeflated && !s.encrypted && s.inputLeft == 0 &&
      s.compressedLeft == central.compressedSize &&
      s.uncompressedLeft == central.uncompressedSize) {
    switch (InflateWholeEntry(s, cursor->entrySource, buffer, n, count)) {
      case Whole::kDone:
        // The stream ended, at the stated size or (which the caller finds) before it.
        if (!s.crcByCaller) s.runningCrc = Crc32Update(s.runningCrc, buffer, count);
        s.uncompressedLeft -= count;
        return {STATUS_OK, count, true};
      case Whole::kIoError:
        return {STATUS_IO_ERROR};
      case Whole::kNotDone:
        break;
    }
  }
#endif
  while (count < want) {
    // Plain stored data goes straight from the archive into the caller's buffer, in one read of
    // as much as both allow, rather than through the input buffer in small chunks.
    if (s.method == zip::kMethodStored && !s.encrypted && s.inputLeft == 0 &&
        s.compressedLeft > 0) {
      const auto k = static_cast<uint32_t>(std::min<uint64_t>(want - count, s.compressedLeft));
      if (PositionSource(cursor->entrySource, s.bytesBefore + s.dataPosition) != STATUS_OK ||
          ReadItems(cursor->entrySource, buffer + count, k, 1) != 1) {
        return {STATUS_IO_ERROR};
      }
      s.dataPosition += k;
      s.compressedLeft -= k;
      if (!s.crcByCaller) s.runningCrc = Crc32Update(s.runningCrc, buffer + count, k);
      s.uncompressedLeft -= k;
      count += k;
      if (s.uncompressedLeft == 0) return {STATUS_OK, count, true};
      continue;
    }
    if (s.inputLeft == 0 && s.compressedLeft > 0) {
      if (const ReaderStatus status = Refill(s, cursor->entrySource); status != STATUS_OK) {
        return {status};
      }
    }
    if (const ReaderStatus status = SkipEncryptionHeader(s); status != STATUS_OK) {
      return {status};
    }
    if (s.headerLeft > 0) break;  // the data ended inside the encryption header
    DecodeStep step;
    if (s.method == zip::kMethodStored) {
      const uint32_t m = std::min(s.inputLeft, want - count);
      if (m == 0) break;  // input used up before the stated size
      std::memcpy(buffer + count, s.input, m);
      step = {STATUS_OK, m, m, false};
    } else {
      step = Decode(*s.decoder, s.input, s.inputLeft, buffer + count, want - count);
    }
    if (!s.crcByCaller) s.runningCrc = Crc32Update(s.runningCrc, buffer + count, step.produced);
    s.input += step.consumed;
    s.inputLeft -= step.consumed;
    s.uncompressedLeft -= step.produced;
    count += step.produced;
    if (s.method == zip::kMethodStored) {
      if (s.uncompressedLeft == 0) return {STATUS_OK, count, true};
      continue;
    }
    if (step.ended || s.uncompressedLeft == 0) return {STATUS_OK, count, true};
    if (step.status != STATUS_OK) return {step.status};
    // A decoder that moves neither way although it has input, or has had all the input there
    // is, cannot go on: the data ends early or is corrupt.
    if (step.consumed == 0 && step.produced == 0 && !(s.inputLeft == 0 && s.compressedLeft > 0)) {
      return {STATUS_INFLATE_BUFFER_ERROR};
    }
  }
  return {STATUS_OK, count, false};
}

bool StartReadAhead(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->stream) return false;
  EntryStream& s = *cursor->stream;
  const bool readsChunks = s.method != zip::kMethodStored || s.encrypted;
  if (!readsChunks || s.compressedLeft + s.inputLeft <= kEntryInputSize || s.readAhead) {
    return false;
  }
  if (!s.aheadBuffer) s.aheadBuffer.reset(AllocateBytesOrNull(kEntryInputSize));
  if (!s.aheadBuffer) return false;
  s.readAhead.reset(AllocateOrNull<ReadAhead>(cursor->entrySource));
  if (s.readAhead && !s.readAhead->Started()) s.readAhead.reset();
  return s.readAhead != nullptr;
}

void StopReadAhead(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->stream) return;
  cursor->stream->readAhead.reset();  // waits for a read in flight
  cursor->stream->aheadBuffer.reset();
}

bool DeferEntryCrc(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->stream) return false;
  cursor->stream->crcByCaller = true;
  return true;
}

ReaderStatus CloseEntryStream(DirectoryCursor* cursor, uint32_t deliveredCrc) {
  if (cursor == nullptr || !cursor->stream) return STATUS_BAD_CALL;
  StopReadAhead(cursor);
  const EntryStream& s = *cursor->stream;
  const uint32_t crc = s.crcByCaller ? deliveredCrc : s.runningCrc;
  const ReaderStatus status =
      s.uncompressedLeft == 0 && crc != s.expectedCrc ? STATUS_CRC_MISMATCH : STATUS_OK;
  cursor->spareStream = std::move(cursor->stream);
  return status;
}

}  // namespace quorvex
