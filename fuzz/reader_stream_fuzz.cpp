// Fuzzes the forward reader through the public StreamReader (include/quorvex/stream_reader.h):
// the input, an archive or a recipe as for reader_fuzz (archive_input.h), is handed over as a
// stream in pieces whose size the input's length picks (so that the reader's seeds stay archives),
// and walked to its end: every entry's
// header, its content read through, then the central directory compared. After each input:
// - every cleaned name stays below its folder;
// - content that ReadContent accepted has the entry's final size and CRC-32;
// - a failed walk stops: the reader refuses to go on rather than guess where the next header is.
//
// Limits that keep each input fast: inputs above 1 MiB are skipped, at most 64 entries are
// walked, and a sink stops any entry that delivers more than kMaxContent bytes.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/archive_input.h"
#include "quorvex/stream_reader.h"

namespace {

constexpr size_t kMaxInputSize = 1 << 20;
constexpr uint64_t kMaxEntries = 64;
constexpr uint64_t kMaxContent = 4 << 20;

[[noreturn]] void Fail(const std::string& what) {
  quorvex::fuzz::Escaped("reader_stream_fuzz", what);
}

// The archive's bytes in pieces of `piece`, as a pipe hands them over.
class PieceInput final : public quorvex::ForwardInput {
 public:
  PieceInput(std::span<const uint8_t> bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  std::optional<size_t> Read(std::span<std::byte> into) override {
    const size_t count = std::min({into.size(), piece_, bytes_.size() - at_});
    std::copy_n(reinterpret_cast<const std::byte*>(bytes_.data() + at_), count, into.begin());
    at_ += count;
    return count;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t piece_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize || size == 0) return -1;
  // Pieces of 1 to 256 bytes, or (for 0) a large piece: records straddle reads at every place.
  const size_t piece = data[0] == 0 ? size_t{1} << 20 : data[0];
  std::vector<uint8_t> built;
  const std::span<const uint8_t> archive =
      quorvex::fuzz::ArchiveFromInput(std::span<const uint8_t>(data, size).subspan(1), built);
  quorvex::StreamReader reader;
  if (!reader.Open(std::make_shared<PieceInput>(archive, piece))) std::abort();
  for (uint64_t walked = 0; walked < kMaxEntries; ++walked) {
    quorvex::Entry entry;
    bool more = false;
    if (!reader.Next(entry, more)) {
      bool after = true;
      if (reader.Next(entry, after) || after) Fail("the walk went on after a failure");
      return 0;
    }
    if (!more) break;
    quorvex::fuzz::CheckCleanName("reader_stream_fuzz", entry.cleanedName);
    uint64_t delivered = 0;
    uLong crc = crc32(0, nullptr, 0);
    const quorvex::Status read = reader.ReadContent(
        [&](std::span<const std::byte> bytes) {
          delivered += bytes.size();
          crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
                      static_cast<uInt>(bytes.size()));
          return delivered <= kMaxContent;
        },
        &entry);
    if (!read) return 0;
    if (delivered != entry.size) Fail("content of another size than the entry's was accepted");
    if (static_cast<uint32_t>(crc) != entry.crc32) Fail("content with another CRC-32 passed");
  }
  std::vector<std::string> differences;
  reader.CheckDirectory(differences);
  return 0;
}
