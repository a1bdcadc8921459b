// Fuzzes the public quorvex::Reader (include/quorvex/reader.h): the input, an archive or a
// recipe as for reader_fuzz (archive_input.h), is written to a scratch file in memory-backed
// storage (/dev/shm when there is one, else the temporary folder), opened, and every entry
// described, tested and read into memory. After each input:
// - every cleaned name stays below the base directory;
// - Test and ExtractToMemory agree: they read the entry the same way, so one cannot succeed
//   where the other fails;
// - content read successfully has the entry's stated size and CRC-32;
// - nothing but the archive exists in the scratch folder (reading never writes);
// - the same bytes opened from memory read the same: every entry's Test succeeds or fails as the
//   file's did, and its EntryReader delivers what ExtractToMemory did.
//
// Limits that keep each input fast: inputs above 1 MiB are skipped, at most 64 entries are
// visited, entries that state more than kMaxStatedSize are described but not read, and the
// progress callback cancels any read that delivers more than kMaxStatedSize, whatever the entry
// stated.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/archive_input.h"

#include "platform/file.h"
#include "quorvex/reader.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInputSize = 1 << 20;
constexpr uint64_t kMaxEntries = 64;
constexpr uint64_t kMaxStatedSize = 4 << 20;

[[noreturn]] void Fail(const std::string& what) {
  quorvex::fuzz::Escaped("reader_api_fuzz", what);
}

using quorvex::fuzz::ScratchFolder;

ScratchFolder& TheScratch() {
  static ScratchFolder scratch("quorvex-reader-api-fuzz");
  return scratch;
}

void CheckNothingWritten(const ScratchFolder& scratch) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(scratch.folder, error)) {
    if (item.path() != scratch.archive) Fail("reading wrote " + item.path().string());
  }
}

uint32_t Crc32(const std::vector<std::byte>& bytes) {
  uLong crc = crc32(0, nullptr, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), piece);
    done += piece;
  }
  return static_cast<uint32_t>(crc);
}

// Entry `index` of the same archive opened from memory reads as it did from the file: the same
// outcome of Test, and through an EntryReader (in pieces of odd sizes) the same content.
void CompareWithMemory(quorvex::Reader& memory, uint64_t index, bool testedOk,
                       const std::vector<std::byte>* content) {
  if (memory.Test(index).ok() != testedOk) {
    Fail("entry " + std::to_string(index) + ": memory and file disagree");
  }
  if (content == nullptr) return;
  quorvex::EntryReader entry;
  if (!memory.OpenEntry(index, entry)) Fail("entry " + std::to_string(index) + " cannot open");
  std::vector<std::byte> pieces, piece(4093);
  for (size_t got = 1; got > 0;) {
    if (!entry.Read(piece, got)) Fail("entry " + std::to_string(index) + ": a piece failed");
    pieces.insert(pieces.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(got));
  }
  if (pieces != *content) Fail("entry " + std::to_string(index) + ": pieces differ");
}

void Visit(quorvex::Reader& reader, quorvex::Reader& memory, uint64_t index,
           std::vector<std::byte>& bytes) {
  quorvex::Entry entry;
  const quorvex::Status described = reader.GetEntry(index, entry);
  if (described) {
    if (entry.index != index) Fail("entry " + std::to_string(index) + " describes another");
    quorvex::fuzz::CheckCleanName("reader_api_fuzz", entry.cleanedName);
    if (entry.size > kMaxStatedSize) return;
  }
  const bool inMemory = memory.EntryCount() > index;
  // Read even when the description failed: the read must fail the same way, not crash.
  const quorvex::Status tested = reader.Test(index);
  const quorvex::Status extracted = reader.ExtractToMemory(index, bytes);
  if (tested.ok() != extracted.ok()) {
    Fail("entry " + std::to_string(index) + ": Test gave " + tested.ToString() +
         ", ExtractToMemory " + extracted.ToString());
  }
  if (inMemory) CompareWithMemory(memory, index, tested.ok(), extracted ? &bytes : nullptr);
  if (!extracted || !described) return;
  if (bytes.size() != entry.size) {
    Fail("entry " + std::to_string(index) + ": read " + std::to_string(bytes.size()) +
         " bytes, stated " + std::to_string(entry.size));
  }
  // AE-2 entries store no CRC-32 (their authentication code checks them): whatever the field holds
  // is not compared.
  if (entry.aesVersion != 2 && Crc32(bytes) != entry.crc32) {
    Fail("entry " + std::to_string(index) + ": CRC-32 differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return -1;
  ScratchFolder& scratch = TheScratch();
  std::vector<uint8_t> built;
  const std::span<const uint8_t> archive = quorvex::fuzz::ArchiveFromInput({data, size}, built);
  {
    auto file = quorvex::platform::File::CreateForWriting(scratch.archive);
    if (!file) std::abort();
    file->Write(archive.data(), static_cast<uint32_t>(archive.size()));
    if (!file->Close()) std::abort();
  }

  quorvex::Options options;
  options.baseDirectory = scratch.folder;
  options.password = quorvex::Password(quorvex::fuzz::kPassword);
  options.progress = [](const quorvex::Progress& progress) {
    return progress.entryBytesDone <= kMaxStatedSize;
  };
  {
    quorvex::Reader reader;
    quorvex::Reader memory;
    const bool fromFile = reader.Open(scratch.archive, options).ok();
    const bool fromMemory =
        memory.Open(std::as_bytes(std::span<const uint8_t>(archive)), options).ok();
    if (fromFile != fromMemory) Fail("the archive opens from the file or from memory, not both");
    if (fromFile) {
      std::vector<std::byte> bytes;
      const uint64_t count = reader.EntryCount();
      for (uint64_t i = 0; i < count && i < kMaxEntries; ++i)
        Visit(reader, memory, i, bytes);
    }
  }
  CheckNothingWritten(scratch);
  return 0;
}
