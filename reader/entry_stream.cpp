#include "reader/entry_stream.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "zipformat/crc32.h"
#include "zipformat/records.h"

namespace quorvex {

void EntryStreamDeleter::operator()(EntryStream* stream) const noexcept {
  std::default_delete<EntryStream>()(stream);
}

namespace {

// Allocation that reports failure as a null owner instead of throwing: the reader turns it into
// STATUS_NO_MEMORY.
template <typename T>
T* AllocateOrNull(auto&&... arguments) {
  return new (std::nothrow) T(std::forward<decltype(arguments)>(arguments)...);
}

uint8_t* AllocateBytesOrNull(size_t count) {
  return new (std::nothrow) uint8_t[count];
}

// Puts the decoder of `row`'s method first among those the stream keeps, started for a new entry:
// one kept from an earlier entry of the method if there is one, else a new one in place of the
// decoder used longest ago.
// Return values: STATUS_OK, or STATUS_NO_MEMORY when a new decoder cannot be allocated.
ReaderStatus TakeDecoder(EntryStream& s, const MethodRow& row) {
  auto& kept = s.decoders;
  if (!kept[0].decoder || kept[0].method != row.method) {
    std::swap(kept[0], kept[1]);
    if (!kept[0].decoder || kept[0].method != row.method) {
      kept[0] = {row.method, row.makeDecoder(row.method)};
      if (!kept[0].decoder) return STATUS_NO_MEMORY;
    }
  }
  kept[0].decoder->Start();
  return STATUS_OK;
}

Decoder& CurrentDecoder(EntryStream& s) {
  return *s.decoders[0].decoder;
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
  if (s.aesEntry) {
    if (!s.aes->Decrypt({s.inputBuffer.get(), k})) return STATUS_CIPHER_FAILED;
  } else if (s.encrypted) {
    DecryptInPlace(s.keys, s.inputBuffer.get(), k);
  }
  if (s.readAhead && s.compressedLeft > 0) {
    s.readAhead->Begin(
        s.bytesBefore + s.dataPosition, s.aheadBuffer.get(),
        static_cast<uint32_t>(std::min<uint64_t>(kEntryInputSize, s.compressedLeft)));
  }
  return STATUS_OK;
}

enum class Whole {
  kNotDone,  // the streaming decoder reads the entry
  kDone,     // decoded; the stream has ended
  kIoError,  // the compressed bytes cannot be positioned or read in full
};

// Decodes the whole of a small, plain entry into `out` in one call, before anything else was
// read of it, where its decoder has an engine for whole entries. An entry too large, room that
// cannot be allocated, or data that the engine refuses or that is larger than stated leave the
// stream as it was: the streaming decoder then reads the entry and reports what it finds, so
// every result on damaged data stays its own.
Whole DecodeWholeEntry(EntryStream& s, ArchiveSource& source, uint8_t* out, uint32_t n,
                       uint32_t& produced) {
  if (s.uncompressedLeft > n) return Whole::kNotDone;
  Decoder& decoder = CurrentDecoder(s);
  const std::span<uint8_t> room = decoder.WholeInput(s.compressedLeft);
  if (room.empty()) return Whole::kNotDone;
  const auto inSize = static_cast<uint32_t>(s.compressedLeft);
  if (PositionSource(source, s.bytesBefore + s.dataPosition) != STATUS_OK ||
      (inSize > 0 && ReadItems(source, room.data(), inSize, 1) != 1)) {
    return Whole::kIoError;
  }
  const std::optional<size_t> made =
      decoder.DecodeWhole(room.first(inSize), {out, static_cast<size_t>(s.uncompressedLeft)});
  if (!made) return Whole::kNotDone;
  s.dataPosition += inSize;
  s.compressedLeft = 0;
  produced = static_cast<uint32_t>(*made);
  return Whole::kDone;
}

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

// Reads an AES entry's salt and verifier at the data's start, derives its keys from `password`
// and checks the verifier; the stream then reads the encrypted data alone.
ReaderStatus StartAesEntry(EntryStream& s, DirectoryCursor& cursor, const AesParameters& aes,
                           std::span<const uint8_t> password) {
  namespace aes_extra = zip::aes_extra;
  const size_t saltSize = aes_extra::SaltSize(aes.strength);
  std::array<uint8_t, aes_extra::SaltSize(aes_extra::kStrength256) + aes_extra::kVerifierSize>
      front{};
  const std::span<uint8_t> read(front.data(), saltSize + aes_extra::kVerifierSize);
  if (PositionSource(cursor.entrySource, s.bytesBefore + s.dataPosition) != STATUS_OK ||
      ReadExactly(cursor.entrySource, read) != STATUS_OK) {
    return STATUS_IO_ERROR;
  }
  if (!s.aes) s.aes.reset(AllocateOrNull<AesEntryCipher>());
  if (!s.aes) return STATUS_NO_MEMORY;
  AesVerifier verifier{};
  if (!s.aes->Start(password, read.first(saltSize), aes.strength, verifier)) {
    return STATUS_CIPHER_FAILED;
  }
  if (!std::equal(verifier.begin(), verifier.end(), read.begin() + saltSize)) {
    return STATUS_CHECK_BYTE_MISMATCH;
  }
  // CheckLocalHeader made sure the compressed size holds the salt, verifier and code.
  s.aesEntry = true;
  s.checkCrc = aes.vendorVersion == aes_extra::kVersionAe1;
  s.dataPosition += read.size();
  s.compressedLeft -= aes_extra::Overhead(aes.strength);
  s.codePosition = s.dataPosition + s.compressedLeft;
  return STATUS_OK;
}

// After all of an AES entry's data was delivered: its encrypted bytes that the decoder did not
// reach go into the code too, then the code is compared with the stored one.
ReaderStatus CheckAuthentication(EntryStream& s, ArchiveSource& source) {
  while (s.compressedLeft > 0) {
    const auto k = static_cast<uint32_t>(std::min<uint64_t>(kEntryInputSize, s.compressedLeft));
    if (PositionSource(source, s.bytesBefore + s.dataPosition) != STATUS_OK ||
        ReadItems(source, s.inputBuffer.get(), k, 1) != 1) {
      return STATUS_IO_ERROR;
    }
    s.aes->Authenticate({s.inputBuffer.get(), k});
    s.dataPosition += k;
    s.compressedLeft -= k;
  }
  AesAuthenticationCode stored{}, computed{};
  if (PositionSource(source, s.bytesBefore + s.codePosition) != STATUS_OK ||
      ReadExactly(source, stored) != STATUS_OK) {
    return STATUS_IO_ERROR;
  }
  if (!s.aes->Finish(computed)) return STATUS_CIPHER_FAILED;
  return stored == computed ? STATUS_OK : STATUS_AUTHENTICATION_FAILED;
}

}  // namespace

ReaderStatus OpenEntryStream(DirectoryCursor* cursor, std::span<const uint8_t> password) {
  if (cursor == nullptr || !cursor->entryValid) return STATUS_BAD_CALL;
  if (cursor->stream) CloseEntryStream(cursor);
  if (CheckLocalHeader(cursor) != STATUS_OK) return STATUS_BAD_RECORD;

  // The input buffer and decoders of the stream closed last are used again.
  std::unique_ptr<EntryStream, EntryStreamDeleter> stream = std::move(cursor->spareStream);
  if (!stream) stream.reset(AllocateOrNull<EntryStream>());
  if (!stream) return STATUS_NO_MEMORY;
  std::unique_ptr<uint8_t[]> inputBuffer = std::move(stream->inputBuffer);
  auto decoders = std::move(stream->decoders);
  std::unique_ptr<AesEntryCipher> aes = std::move(stream->aes);
  *stream = EntryStream{};
  stream->decoders = std::move(decoders);
  stream->aes = std::move(aes);
  if (!inputBuffer) inputBuffer.reset(AllocateBytesOrNull(kEntryInputSize));
  if (!inputBuffer) return STATUS_NO_MEMORY;
  stream->inputBuffer = std::move(inputBuffer);

  const CentralRecord& central = cursor->current;
  EntryStream& s = *stream;
  s.runningCrc = 0;
  s.expectedCrc = central.crc;
  s.bytesBefore = cursor->bytesBefore;
  s.compressedLeft = central.compressedSize;
  s.uncompressedLeft = central.uncompressedSize;
  s.encrypted = (central.flags & zip::kFlagEncrypted) != 0;
  const LocalHeader& local = *cursor->local;
  s.method = local.dataMethod;
  // CheckLocalHeader has refused every method without a decoder already.
  const MethodRow* row = FindMethod(s.method);
  if (row == nullptr || row->makeDecoder == nullptr) return STATUS_BAD_RECORD;
  if (const ReaderStatus status = TakeDecoder(s, *row); status != STATUS_OK) return status;
  // With bit 3 the CRC was not known when the header was encrypted; the DOS time stands in.
  s.checkByte = static_cast<uint8_t>(
      (central.flags & zip::kFlagDataDescriptor) ? central.dosDateTime >> 8 : central.crc >> 24);
  s.dataPosition = local.dataStart;
  if (local.aes) {
    if (const ReaderStatus status = StartAesEntry(s, *cursor, *local.aes, password);
        status != STATUS_OK) {
      return status;
    }
  }
  s.headerLeft = s.encrypted && !s.aesEntry ? kEncryptionHeaderSize : 0;
  s.keys = KeysForPassword(password);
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
  Decoder& decoder = CurrentDecoder(s);
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(n, s.uncompressedLeft));
  uint32_t count = 0;
  const CentralRecord& central = cursor->current;
  if (!s.encrypted && s.inputLeft == 0 && s.compressedLeft == central.compressedSize &&
      s.uncompressedLeft == central.uncompressedSize) {
    switch (DecodeWholeEntry(s, cursor->entrySource, buffer, n, count)) {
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
  const bool passesThrough = decoder.PassesThrough();
  while (count < want) {
    // Plain data that passes through goes straight from the archive into the caller's buffer, in
    // one read of as much as both allow, rather than through the input buffer in small chunks.
    if (passesThrough && !s.encrypted && s.inputLeft == 0 && s.compressedLeft > 0) {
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
    const DecodeStep step = decoder.Decode(s.input, s.inputLeft, buffer + count, want - count);
    if (!s.crcByCaller) s.runningCrc = Crc32Update(s.runningCrc, buffer + count, step.produced);
    s.input += step.consumed;
    s.inputLeft -= step.consumed;
    s.uncompressedLeft -= step.produced;
    count += step.produced;
    if (step.ended || s.uncompressedLeft == 0) return {STATUS_OK, count, true};
    if (step.status != STATUS_OK) return {step.status};
    // A decoder that moves neither way although it has input, or has had all the input there
    // is, cannot go on. Data that passes through has no end of its own: it is short, which the
    // caller finds from the count; compressed data ends early or is corrupt.
    if (step.consumed == 0 && step.produced == 0 && !(s.inputLeft == 0 && s.compressedLeft > 0)) {
      if (passesThrough) break;
      return {STATUS_INFLATE_BUFFER_ERROR};
    }
  }
  return {STATUS_OK, count, false};
}

bool StartReadAhead(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->stream) return false;
  EntryStream& s = *cursor->stream;
  const bool readsChunks = !CurrentDecoder(s).PassesThrough() || s.encrypted;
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
  EntryStream& s = *cursor->stream;
  const uint32_t crc = s.crcByCaller ? deliveredCrc : s.runningCrc;
  ReaderStatus status = STATUS_OK;
  if (s.uncompressedLeft == 0 && s.aesEntry) status = CheckAuthentication(s, cursor->entrySource);
  if (status == STATUS_OK && s.uncompressedLeft == 0 && s.checkCrc && crc != s.expectedCrc) {
    status = STATUS_CRC_MISMATCH;
  }
  s.keys = CipherKeys{};  // the stream is kept for its buffers: its password's keys are not
  cursor->spareStream = std::move(cursor->stream);
  return status;
}

}  // namespace quorvex
