// Archives that do not hold what they say. The entry count of the end record can disagree with
// the central directory (a count that wrapped, or one that lies): every header the directory holds
// is read, and the commands say so once, naming both counts.
//
// After an unreadable central header the walk through the central directory cannot go on, so
// every later entry fails to be described for the same reason. The archive commands say that
// once, with the number of entries it took, instead of once per entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "quorvex/reader.h"

namespace quorvex::cli {

// A run of entries that lasts to the last entry and whose entries all fail to be described for
// one reason.
struct UnreadableTail {
  uint64_t from = 0;   // the run's first entry; the entry count when there is no run
  uint64_t count = 0;  // the entries in the run: 0, or at least 2
  Status failure;      // the first entry's failure, followed by how many entries the run holds
};

// Walks back from the last entry while entries fail as it does (same result, same reason); a
// failing last entry alone is no run, and is reported as any other entry.
UnreadableTail FindUnreadableTail(Reader& reader);

// When the end record's count differs from the entries the central directory holds, says so on
// standard error, naming both, and returns true.
bool ReportEntryCount(std::string_view archive, const Reader& reader);

}  // namespace quorvex::cli
