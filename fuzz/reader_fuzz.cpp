// Fuzzes the reader the way "BtnUnzip" drives it: the input is written to a temporary archive
// file (in memory-backed storage where there is some), opened with a scratch base directory, and
// every entry is described and extracted. After each input nothing may exist beside the archive and
// the base directory, no link may exist below the base, and every described name must be one that
// stays below the base.
//
// Two modes, chosen by the first byte (archive_input.h):
// - below 0x80 (every archive starts with 'P', 0x50): the input is the archive, byte for byte;
// - 0x80 and above: the rest is a recipe (zip_recipe.h) from which a small archive with Zip64
//   end records, locators, Zip64 extra fields and 8-byte data descriptors is built, with the
//   stated values true or lying as the recipe chooses.
//
// Environment, for people rather than the fuzzer:
//   QUORVEX_READER_FUZZ_ARCHIVE=path  also writes each archive built from a recipe to `path` (to
//                                     turn a recipe that fails into an archive that reproduces it)
//   QUORVEX_READER_FUZZ_STATS=1       on exit, prints how many inputs carried which Zip64 records
//
// Limits that keep each input fast: inputs above 1 MiB are skipped and at most 64 entries are
// visited. Entries that declare more than 1 MiB of content are extracted too, at most
// kMaxLargeEntries of them per input, into bounded scratch space: the process may not write a
// file beyond kScratchFileLimit (the write fails, as on a full disk), so a small hostile input
// that declares gigabytes still exercises the large-output paths, the failed-write clean-up
// included, in bounded time and space.
#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fuzz/archive_input.h"

#include "platform/file.h"
#include "platform/text.h"
#include "reader/archive_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInputSize = 1 << 20;
constexpr uint64_t kMaxEntries = 64;
constexpr uint32_t kMaxDeclaredSize = 1 << 20;
constexpr int kMaxLargeEntries = 2;
constexpr rlim_t kScratchFileLimit = 8 << 20;

// Counts of the inputs run, for QUORVEX_READER_FUZZ_STATS.
struct Statistics {
  uint64_t inputs = 0;
  uint64_t recipes = 0;
  uint64_t zip64End = 0;
  uint64_t locator = 0;
  uint64_t centralZip64 = 0;
  uint64_t localZip64 = 0;
  uint64_t descriptor64 = 0;
  uint64_t lie = 0;
  uint64_t aes = 0;
  uint64_t opened = 0;
};

Statistics gStatistics;

void PrintStatistics() {
  const Statistics& s = gStatistics;
  std::fprintf(
      stderr,
      "reader_fuzz: %llu inputs, %llu recipes; of the recipes: %llu Zip64 end record, "
      "%llu locator, %llu central Zip64 block, %llu local Zip64 block, %llu 8-byte "
      "descriptor, %llu with a lying value, %llu with an AES entry; %llu inputs opened\n",
      static_cast<unsigned long long>(s.inputs), static_cast<unsigned long long>(s.recipes),
      static_cast<unsigned long long>(s.zip64End), static_cast<unsigned long long>(s.locator),
      static_cast<unsigned long long>(s.centralZip64),
      static_cast<unsigned long long>(s.localZip64),
      static_cast<unsigned long long>(s.descriptor64), static_cast<unsigned long long>(s.lie),
      static_cast<unsigned long long>(s.aes), static_cast<unsigned long long>(s.opened));
}

bool WantStatistics() {
  static const bool want = [] {
    const bool on = std::getenv("QUORVEX_READER_FUZZ_STATS") != nullptr;
    if (on) std::atexit(PrintStatistics);
    return on;
  }();
  return want;
}

void Count(const quorvex::fuzz::RecipeFeatures& features) {
  Statistics& s = gStatistics;
  ++s.recipes;
  s.zip64End += features.zip64End;
  s.locator += features.locator;
  s.centralZip64 += features.centralZip64;
  s.localZip64 += features.localZip64;
  s.descriptor64 += features.descriptor64;
  s.lie += features.lie;
  s.aes += features.aes;
}

// Files beyond the limit fail to grow instead of ending the process with SIGXFSZ.
void BoundScratchSpace() {
  static const bool bounded = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit { kScratchFileLimit, kScratchFileLimit };
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }();
  if (!bounded) std::abort();
}

struct Scratch : quorvex::fuzz::ScratchFolder {
  Scratch() : ScratchFolder("quorvex-reader-fuzz"), base(folder / "base") {}
  fs::path base;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

[[noreturn]] void Escaped(const std::string& what) {
  quorvex::fuzz::Escaped("reader_fuzz", what);
}

void CheckContainment(const Scratch& scratch) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(scratch.folder, error)) {
    if (item.path() != scratch.archive && item.path() != scratch.base) {
      Escaped("written outside the base directory: " + item.path().string());
    }
  }
  if (!fs::exists(scratch.base, error)) return;
  for (const auto& item : fs::recursive_directory_iterator(scratch.base, error)) {
    if (item.is_symlink(error)) Escaped("a link was created: " + item.path().string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return -1;
  BoundScratchSpace();
  const bool statistics = WantStatistics();
  if (statistics) ++gStatistics.inputs;
  Scratch& scratch = TheScratch();
  std::vector<uint8_t> built;
  quorvex::fuzz::RecipeFeatures features;
  const std::span<const uint8_t> archive =
      quorvex::fuzz::ArchiveFromInput({data, size}, built, &features);
  if (statistics && size > 0 && data[0] >= quorvex::fuzz::kRecipeMode) Count(features);
  {
    auto file = quorvex::platform::File::CreateForWriting(scratch.archive);
    if (!file) std::abort();
    file->Write(archive.data(), static_cast<uint32_t>(archive.size()));
    if (!file->Close()) std::abort();
  }

  auto reader = quorvex::CreateReader();
  reader->password = quorvex::platform::SecretBytes(quorvex::fuzz::kPassword);
  if (quorvex::OpenArchive(*reader, scratch.archive, scratch.base) == quorvex::RESULT_OK) {
    if (statistics) ++gStatistics.opened;
    const uint64_t count = quorvex::EntryCount(*reader);
    int largeEntries = 0;
    for (uint64_t i = 0; i < count && i < kMaxEntries; ++i) {
      // Attempted even when the description failed: the empty name must be refused too.
      quorvex::EntryDetails details;
      if (quorvex::DescribeEntry(*reader, i, details) == quorvex::RESULT_OK) {
        quorvex::fuzz::CheckCleanName("reader_fuzz", details.name);
        if (details.uncompressedSize > kMaxDeclaredSize && ++largeEntries > kMaxLargeEntries) {
          continue;
        }
      }
      quorvex::ExtractEntry(*reader, i, quorvex::platform::PathFromUtf8(details.name));
    }
    quorvex::CloseReader(*reader);
  }
  quorvex::ReleaseReader(std::move(reader));

  CheckContainment(scratch);
  std::error_code ignored;
  fs::remove_all(scratch.base, ignored);
  return 0;
}
