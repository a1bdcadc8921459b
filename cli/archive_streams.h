// The archive commands' streams: an archive written to standard output (or a pipe, a socket or a
// device named by path) and names read from standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/options.h"
#include "quorvex/status.h"
#include "quorvex/writer.h"

namespace quorvex::cli {

// Whether `archive` names a stream rather than a file to replace: "-" and /dev/stdout are
// standard output; an existing path that is no regular file or folder (a pipe, a socket, a
// device) is written to as it stands.
bool IsStreamTarget(const std::string& archive);

// A sink over standard output or a stream opened by path, counting what it took.
class StreamTarget : public OutputSink {
 public:
  // Opens `archive` (IsStreamTarget). None when it cannot be opened for writing.
  static std::shared_ptr<StreamTarget> Open(const std::string& archive);
  ~StreamTarget() override;

  bool Write(std::span<const std::byte> bytes) override;
  bool Finish() override;
  uint64_t Written() const { return written_; }
  // Standard output carries the archive: messages go to standard error instead.
  bool IsStandardOutput() const { return standardOutput_; }

 private:
  std::FILE* file_ = nullptr;
  std::FILE* owned_ = nullptr;  // a stream opened by path, closed by Finish or the destructor
  uint64_t written_ = 0;
  bool standardOutput_ = false;
};

// Reads the names of sources from standard input: one per line (a final line without its
// newline counts; a carriage return before the newline is dropped), or separated by NUL bytes.
// Empty names are skipped.
std::vector<std::string> ReadNamesFromStandardInput(bool nullSeparated);

}  // namespace quorvex::cli
