// The central headers of entries already in the archive, kept as the bytes they will be written
// as, rather than as EntryHeader values: a record costs its own length (46 bytes, the name, the
// extra field and the comment), and nothing else of the entry is kept. Past a bound the records
// move to an unnamed temporary file beside the archive, so that what a writer keeps does not
// grow with the number of entries; at the close they are copied out in large pieces.
//
// Invariants:
// - The records are in the order they were appended; those in the file come before those in
//   memory (`memory_` holds the newest).
// - `memory_` holds fewer bytes than the bound between calls.
// - Once the file could not be made or written, the store has failed: it takes no more records
//   and the archive cannot be completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/unfinished_file.h"

namespace quorvex {

struct ArchiveWriter;
struct EntryHeader;

// What the records of a writer's central directory keep in memory before they move to a file.
inline constexpr size_t kCentralRecordsInMemory = size_t{4} << 20;

class CentralRecords {
 public:
  // Records that pass `memoryBound` bytes move to a temporary file beside `target`, made as
  // `naming` allows.
  CentralRecords(std::filesystem::path target, platform::UnfinishedFile::Naming naming,
                 size_t memoryBound = kCentralRecordsInMemory);

  // Appends the central header of `entry`, whose local header offset is final. False (and the
  // store failed) when a move to the file failed.
  bool Append(const EntryHeader& entry);
  // Writes every record at the writer's position, in order. False when a piece fell short or the
  // store had failed.
  bool WriteTo(ArchiveWriter& writer);

  uint64_t Count() const { return count_; }
  bool Failed() const { return failed_; }

 private:
  bool MoveToFile();

  std::filesystem::path target_;
  platform::UnfinishedFile::Naming naming_;
  size_t memoryBound_;
  std::vector<uint8_t> memory_;
  std::optional<platform::UnfinishedFile> file_;
  uint64_t inFile_ = 0;  // bytes of records in the file
  uint64_t count_ = 0;
  bool failed_ = false;
};

}  // namespace quorvex
