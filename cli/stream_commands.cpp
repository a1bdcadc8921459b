// list, test, extract and cat of an archive arriving on standard input through a pipe, walked
// front to back.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/entry_output.h"
#include "quorvex/stream_reader.h"

namespace quorvex::cli {
namespace {

constexpr std::string_view kStandardInput = "-";

// Walks the stream: `each` is told every entry once `take` has read its content through and
// checked it (or of its failure). Reports the central directory's differences from the walk.
// Returns the failures counted, or none when the stream holds no archive at all. `take` reads the
// entry's content through (ReadContent, or Extract) and returns its status.
template <typename Each, typename Take>
std::optional<uint64_t> WalkStream(
    Each each, Take take, Options options = {},
    const std::function<void(StreamReader&)>& atEnd = [](StreamReader&) {}) {
  StreamReader reader;
  if (const Status opened = reader.Open(StandardInputStream(), std::move(options)); !opened) {
    ReportFailure(kStandardInput, opened);
    return std::nullopt;
  }
  uint64_t failed = 0;
  uint64_t walked = 0;
  bool lastFailed = false;
  for (;;) {
    Entry entry;
    bool more = false;
    if (const Status next = reader.Next(entry, more); !next) {
      // After an entry whose data could not be followed, the next header's place is unknown:
      // that entry's failure said enough.
      if (lastFailed && next.result() == Result::kBadState) return failed;
      ReportFailure(kStandardInput, next);
      if (walked == 0) return std::nullopt;
      return failed + 1;
    }
    if (!more) break;
    ++walked;
    const Status read = take(reader, entry);
    lastFailed = !read;
    if (!read) ++failed;
    each(entry, read);
  }
  atEnd(reader);
  std::vector<std::string> differences;
  reader.CheckDirectory(differences);
  for (const std::string& difference : differences)
    std::fprintf(stderr, "quorvex: -: %s\n", difference.c_str());
  return failed + differences.size();
}

// Whether the file at `path` stays as it is instead of taking `entry`: --skip-existing keeps
// whatever is there, --keep-newer what is as new as the entry or newer.
bool KeepsExisting(Overwrite existing, const Entry& entry, const std::filesystem::path& path) {
  if (existing == Overwrite::kReplace || entry.isDirectory) return false;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return false;
  if (existing != Overwrite::kKeepNewer) return true;
  const auto written = std::filesystem::last_write_time(path, error);
  return !error && std::chrono::file_clock::to_sys(written) >= entry.modified;
}

// Reads the entry through, checking it; `entry` gets its final sizes and CRC-32.
Status ReadThrough(StreamReader& reader, Entry& entry) {
  return reader.ReadContent({}, &entry);
}

}  // namespace

int ListStream(ListForm form, Verbosity verbosity) {
  const bool frame = form == ListForm::kTable && verbosity != Verbosity::kQuiet;
  if (frame) PrintListHead();
  uint64_t count = 0, totalSize = 0, totalCompressed = 0;
  const std::optional<uint64_t> failed = WalkStream(
      [&](const Entry& entry, const Status& read) {
        if (!read) {
          ReportFailure(entry.name, read);
          return;
        }
        ++count;
        totalSize += entry.size;
        totalCompressed += entry.compressedSize;
        PrintListedEntry(entry, form, verbosity, nullptr);
      },
      ReadThrough);
  if (!failed) return kExitArchiveUnreadable;
  if (frame) PrintListTotal(count, totalSize, totalCompressed);
  return *failed > 0 ? kExitSomeFailed : kExitOk;
}

int TestStream(Verbosity verbosity) {
  uint64_t count = 0;
  const std::optional<uint64_t> failed = WalkStream(
      [&](const Entry& entry, const Status& read) {
        ++count;
        if (!read) {
          ReportFailure(entry.name, read);
        } else if (verbosity == Verbosity::kVerbose) {
          std::printf("    testing: %-40s OK\n", Escaped(entry.name).c_str());
        }
      },
      ReadThrough);
  if (!failed) return kExitArchiveUnreadable;
  if (verbosity != Verbosity::kQuiet) {
    if (*failed == 0) {
      std::printf("No errors detected in - (%llu entries).\n",
                  static_cast<unsigned long long>(count));
    } else {
      std::printf("%llu problems found in - (%llu entries).\n",
                  static_cast<unsigned long long>(*failed), static_cast<unsigned long long>(count));
    }
  }
  return *failed > 0 ? kExitSomeFailed : kExitOk;
}

int CatStream(const std::vector<std::string>& patterns, Options options) {
  uint64_t matched = 0;
  bool walkedThrough = false;
  bool outputFailed = false;
  const Status outputFailure(Result::kWriteFailed, "standard output cannot be written");
  // Each piece goes out once the next one has come: the piece that completes an entry is checked
  // first, so a damaged entry has all but its last piece written, as from a file.
  std::vector<std::byte> held;
  const auto writeHeld = [&] {
    if (!held.empty() && std::fwrite(held.data(), 1, held.size(), stdout) != held.size()) {
      outputFailed = true;
    }
    held.clear();
    return !outputFailed;
  };
  const std::optional<uint64_t> failed = WalkStream(
      [&](const Entry& entry, const Status& read) {
        if (!read) ReportFailure(entry.name, read);
      },
      [&](StreamReader& reader, Entry& entry) {
        // Once standard output is gone nothing more can be written: the rest is only walked. An
        // encrypted entry not asked for is passed over without a word, as in a file.
        if (outputFailed || !Selected(patterns, entry) || entry.isDirectory) {
          const Status walked = reader.ReadContent({}, &entry);
          return entry.encrypted && !outputFailed && !entry.isDirectory &&
                         !Selected(patterns, entry)
                     ? Status()
                     : walked;
        }
        ++matched;
        const Status read = reader.ReadContent(
            [&](std::span<const std::byte> piece) {
              if (!writeHeld()) return false;
              held.assign(piece.begin(), piece.end());
              return true;
            },
            &entry);
        if (outputFailed) return outputFailure;
        if (!read) {
          held.clear();
          return read;
        }
        return writeHeld() ? read : outputFailure;
      },
      std::move(options), [&](StreamReader&) { walkedThrough = true; });
  if (!failed) return kExitArchiveUnreadable;
  uint64_t failures = *failed;
  if (std::fflush(stdout) != 0 && !outputFailed) {
    ReportFailure(kStandardInput, outputFailure);
    ++failures;
  }
  // Every entry was seen (those not asked for are read through too, and may have failed).
  if (!patterns.empty() && matched == 0 && walkedThrough) {
    std::fprintf(stderr, "quorvex: no entry matches\n");
    return kExitSomeFailed;
  }
  return failures > 0 ? kExitSomeFailed : kExitOk;
}

int ExtractStream(const std::string& directory, const std::vector<std::string>& patterns,
                  Overwrite existing, Verbosity verbosity, Options options) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  options.baseDirectory = std::filesystem::absolute(directory, error);
  const std::filesystem::path base = options.baseDirectory;
  uint64_t count = 0, extracted = 0;
  uint64_t unfinished = 0;  // directories whose times could not be set
  std::optional<uint64_t> failed = WalkStream(
      [&](const Entry& entry, const Status& result) {
        if (!result) {
          ReportFailure(entry.name, result);
        } else if (verbosity == Verbosity::kVerbose) {
          std::printf("%s: %s\n", entry.isDirectory ? "  creating" : " inflating",
                      Escaped(entry.cleanedName).c_str());
        }
      },
      [&](StreamReader& reader, Entry& entry) {
        if (!Selected(patterns, entry)) return reader.ReadContent({}, &entry);
        ++count;
        const std::string landing = LandingPath(entry.cleanedName);
        const std::filesystem::path path(std::u8string(landing.begin(), landing.end()));
        if (KeepsExisting(existing, entry, base / path)) {
          ++extracted;
          return reader.ReadContent({}, &entry);
        }
        const Status written = reader.Extract(path);
        if (written) ++extracted;
        return written;
      },
      std::move(options),
      [&](StreamReader& reader) {
        // Folders get their times once every file is in them.
        if (const Status finished = reader.FinishDirectories(); !finished) {
          ++unfinished;
          ReportFailure(kStandardInput, finished);
        }
      });
  if (!failed) return kExitArchiveUnreadable;
  *failed += unfinished;
  if (verbosity != Verbosity::kQuiet) {
    std::printf("extracted %llu of %llu entries from -\n",
                static_cast<unsigned long long>(extracted), static_cast<unsigned long long>(count));
  }
  return *failed > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
