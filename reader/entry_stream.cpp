#include "reader/entry_stream.h"

#include <zlib.h>

#if defined(QUORVEX_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

#include "zipformat/crc32.h"
#include "zipformat/records.h"

namespace quorvex {

// Raw deflate: no zlib header or trailer, a 32 KiB window.
constexpr int kRawDeflateWindowBits = -15;

// The input and output cursors live in `stream` whichever engine inflates. Where ISA-L is built in,
// its igzip inflate does the work (about twice zlib's speed on text and programs, in bounded
// memory: its state holds the window); zlib's inflate state is then never set up.
struct ZStream {
  z_stream stream{};          // zalloc, zfree and opaque null: zlib's own allocator
  bool inflateReady = false;  // the engine is set up; with zlib, inflateEnd is owed
#if defined(QUORVEX_HAVE_ISAL)
  std::unique_ptr<inflate_state> isal;  // left unfilled until isal_inflate_init (87 KB)
#endif
};

void ZStreamDeleter::operator()(ZStream* zstream) const noexcept {
#if !defined(QUORVEX_HAVE_ISAL)
  if (zstream->inflateReady) inflateEnd(&zstream->stream);
#endif
  std::default_delete<ZStream>()(zstream);
}

void EntryStreamDeleter::operator()(EntryStream* stream) const noexcept {
  std::default_delete<EntryStream>()(stream);
}

namespace {

namespace local = zip::local_header;

// Allocation that reports failure as a null owner instead of throwing: the reader turns it into
// STATUS_NO_MEMORY.
template <typename T>
T* AllocateOrNull() {
  return new (std::nothrow) T();
}

uint8_t* AllocateBytesOrNull(size_t count) {
  return new (std::nothrow) uint8_t[count];
}

// Reads the next compressed chunk into the input buffer and decrypts it in place.
ReaderStatus Refill(EntryStream& s, ArchiveSource& source) {
  const uint32_t k = std::min(kEntryInputSize, s.compressedLeft);
  const uint64_t position = uint64_t{s.bytesBefore} + s.dataPosition;
  if (position + k > uint64_t{std::numeric_limits<uint32_t>::max()} + 1) return STATUS_IO_ERROR;
  if (PositionSource(source, position) != STATUS_OK) return STATUS_IO_ERROR;
  if (ReadItems(source, s.inputBuffer.get(), k, 1) != 1) return STATUS_IO_ERROR;
  s.dataPosition += k;
  s.compressedLeft -= k;
  z_stream& z = s.zstream->stream;
  z.next_in = s.inputBuffer.get();
  z.avail_in = k;
  if (s.encrypted) {
    for (uint32_t i = 0; i < k; ++i)
      s.inputBuffer[i] = DecryptByte(s.keys, s.inputBuffer[i]);
  }
  return STATUS_OK;
}

// Sets up raw inflate; false when it cannot be (then the first read reports a stream error).
bool StartInflate(ZStream& zstream) {
#if defined(QUORVEX_HAVE_ISAL)
  // Default-initialised, not zeroed: isal_inflate_init sets every field the engine reads.
  zstream.isal.reset(new (std::nothrow) inflate_state);
  if (!zstream.isal) return false;
  isal_inflate_init(zstream.isal.get());
  zstream.isal->crc_flag = ISAL_DEFLATE;  // raw: no wrapper, no checksum (the reader keeps its own)
  return true;
#else
  return inflateInit2(&zstream.stream, kRawDeflateWindowBits) == Z_OK;
#endif
}

// One step of raw inflate from stream.next_in/avail_in into stream.next_out/avail_out, advancing
// both cursors and total_out, with zlib's results whichever engine runs: Z_OK (progress),
// Z_STREAM_END (the deflate stream ended), Z_BUF_ERROR (no progress possible: the input ended
// before the stream did) or an error code.
int InflateStep(ZStream& zstream) {
  z_stream& z = zstream.stream;
#if defined(QUORVEX_HAVE_ISAL)
  inflate_state& state = *zstream.isal;
  state.next_in = z.next_in;
  state.avail_in = z.avail_in;
  state.next_out = z.next_out;
  state.avail_out = z.avail_out;
  const int result = isal_inflate(&state);
  const uint32_t consumed = z.avail_in - state.avail_in;
  const uint32_t produced = z.avail_out - state.avail_out;
  z.next_in = state.next_in;
  z.avail_in = state.avail_in;
  z.next_out = state.next_out;
  z.avail_out = state.avail_out;
  z.total_out += produced;
  if (result < 0) return Z_DATA_ERROR;  // an invalid block, symbol or look-back distance
  if (state.block_state == ISAL_BLOCK_FINISH) return Z_STREAM_END;
  if (consumed == 0 && produced == 0) return Z_BUF_ERROR;
  return Z_OK;
#else
  return inflate(&z, Z_NO_FLUSH);
#endif
}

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

LocalHeaderCheck CheckLocalHeader(DirectoryCursor* cursor) {
  if (cursor == nullptr) return {STATUS_BAD_CALL};
  ArchiveSource& source = cursor->entrySource;
  const uint64_t start = uint64_t{cursor->bytesBefore} + cursor->localHeaderOffset;
  if (PositionSource(source, start) != STATUS_OK) return {STATUS_IO_ERROR};
  std::array<uint32_t, local::kFieldCount> f{};
  for (size_t field = 0; field < local::kFieldCount; ++field) {
    const ValueRead read = ReadField(source, local::kFields[field]);
    if (read.status != STATUS_OK) return {STATUS_IO_ERROR};
    f[field] = read.value;
  }
  const CentralRecord& central = cursor->current;
  if (f[local::kSignatureField] != local::kSignature) return {STATUS_BAD_RECORD};
  if ((central.method != zip::kMethodStored && central.method != zip::kMethodDeflated) ||
      f[local::kMethod] != central.method) {
    return {STATUS_BAD_RECORD};
  }
  if ((f[local::kFlags] & zip::kFlagDataDescriptor) == 0 &&
      (f[local::kCrc] != central.crc || f[local::kCompressedSize] != central.compressedSize ||
       f[local::kUncompressedSize] != central.uncompressedSize)) {
    return {STATUS_BAD_RECORD};
  }
  if (f[local::kNameLength] != central.nameLength) return {STATUS_BAD_RECORD};
  const uint32_t nameLength = f[local::kNameLength];
  const uint32_t extraLength = f[local::kExtraLength];
  // Where the extra field and the data begin must be a 32-bit position.
  const uint64_t dataStart =
      uint64_t{cursor->localHeaderOffset} + local::kFixedSize + nameLength + extraLength;
  if (uint64_t{cursor->bytesBefore} + dataStart > std::numeric_limits<uint32_t>::max()) {
    return {STATUS_IO_ERROR};
  }
  return {STATUS_OK, nameLength + extraLength,
          static_cast<uint32_t>(cursor->localHeaderOffset + local::kFixedSize + nameLength),
          extraLength};
}

ReaderStatus OpenEntryStream(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->entryValid) return STATUS_BAD_CALL;
  if (cursor->stream) CloseEntryStream(cursor);
  const LocalHeaderCheck local = CheckLocalHeader(cursor);
  if (local.status != STATUS_OK) return STATUS_BAD_RECORD;

  std::unique_ptr<EntryStream, EntryStreamDeleter> stream(AllocateOrNull<EntryStream>());
  if (!stream) return STATUS_NO_MEMORY;
  stream->inputBuffer.reset(AllocateBytesOrNull(kEntryInputSize));
  stream->zstream.reset(AllocateOrNull<ZStream>());
  if (!stream->inputBuffer || !stream->zstream) return STATUS_NO_MEMORY;

  const CentralRecord& central = cursor->current;
  EntryStream& s = *stream;
  s.localExtraOffset = local.extraOffset;
  s.localExtraSize = local.extraLength;
  s.localExtraRead = 0;
  s.runningCrc = 0;
  s.expectedCrc = central.crc;
  s.method = central.method;
  s.bytesBefore = cursor->bytesBefore;
  s.compressedLeft = central.compressedSize;
  s.uncompressedLeft = central.uncompressedSize;
  s.encrypted = (central.flags & zip::kFlagEncrypted) != 0;
  if (s.method == zip::kMethodDeflated) {
    s.zstream->inflateReady = StartInflate(*s.zstream);
  }
  // With bit 3 the CRC was not known when the header was encrypted; the DOS time stands in.
  s.checkByte = static_cast<uint8_t>(
      (central.flags & zip::kFlagDataDescriptor) ? central.dosDateTime >> 8 : central.crc >> 24);
  s.headerLeft = s.encrypted ? kEncryptionHeaderSize : 0;
  s.keys = kInitialCipherKeys;
  s.dataPosition = cursor->localHeaderOffset + static_cast<uint32_t>(local::kFixedSize) +
                   local.variableLength;  // no wrap: CheckLocalHeader bounded it
  cursor->stream = std::move(stream);
  return STATUS_OK;
}

StreamRead ReadEntryStream(DirectoryCursor* cursor, uint8_t* buffer, uint32_t n) {
  if (cursor == nullptr || !cursor->stream) return {STATUS_BAD_CALL};
  if (n == 0) return {STATUS_OK, 0, false};
  EntryStream& s = *cursor->stream;
  if (s.uncompressedLeft == 0) return {STATUS_OK, 0, true};
  z_stream& z = s.zstream->stream;
  z.next_out = buffer;
  z.avail_out = std::min(n, s.uncompressedLeft);
  uint32_t count = 0;
  bool end = false;
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && s.compressedLeft > 0) {
      if (const ReaderStatus status = Refill(s, cursor->entrySource); status != STATUS_OK) {
        return {status};
      }
    }
    if (const uint32_t h = std::min(s.headerLeft, z.avail_in); h > 0) {
      const uint8_t last = z.next_in[h - 1];
      z.next_in += h;
      z.avail_in -= h;
      s.headerLeft -= h;
      if (s.headerLeft == 0 && last != s.checkByte) return {STATUS_CHECK_BYTE_MISMATCH};
    }
    if (s.method == zip::kMethodStored) {
      const uint32_t m = std::min(z.avail_in, z.avail_out);
      if (m == 0) {
        if (s.compressedLeft == 0) break;  // input used up before the stated size
        continue;
      }
      std::memcpy(z.next_out, z.next_in, m);
      s.runningCrc = Crc32Update(s.runningCrc, z.next_out, m);
      s.uncompressedLeft -= m;
      z.avail_in -= m;
      z.avail_out -= m;
      z.next_in += m;
      z.next_out += m;
      count += m;
      if (s.uncompressedLeft == 0) end = true;
    } else {
      if (!s.zstream->inflateReady) return {STATUS_INFLATE_STREAM_ERROR};
      const uLong totalBefore = z.total_out;
      const Bytef* produced = z.next_out;
      const int r = InflateStep(*s.zstream);
      const auto m = static_cast<uint32_t>(z.total_out - totalBefore);
      s.runningCrc = Crc32Update(s.runningCrc, produced, m);
      count += m;
      s.uncompressedLeft -= m;
      if (r == Z_STREAM_END || s.uncompressedLeft == 0) return {STATUS_OK, count, true};
      if (r != Z_OK) return {StatusFromZlib(r)};
    }
  }
  return {STATUS_OK, count, end};
}

ReaderStatus CloseEntryStream(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->stream) return STATUS_BAD_CALL;
  const EntryStream& s = *cursor->stream;
  const ReaderStatus status =
      s.uncompressedLeft == 0 && s.runningCrc != s.expectedCrc ? STATUS_CRC_MISMATCH : STATUS_OK;
  cursor->stream.reset();
  return status;
}

}  // namespace quorvex
