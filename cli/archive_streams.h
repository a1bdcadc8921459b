// The archive commands' streams: an archive written to standard output (or a pipe, a socket or a
// device named by path) and names read from standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "quorvex/options.h"
#include "quorvex/reader.h"
#include "quorvex/status.h"
#include "quorvex/stream_reader.h"
#include "quorvex/writer.h"

namespace quorvex::cli {

// Whether `archive` names a stream rather than a file to replace: "-" and /dev/stdout are
// standard output; an existing path that is no regular file or folder (a pipe, a socket, a
// device) is written to as it stands.
bool IsStreamTarget(const std::string& archive);

// A sink over standard output or a stream opened by path, counting what it took.
class StreamTarget : public OutputSink {
 public:
  // Opens `archive` (IsStreamTarget). None when it cannot be opened for writing, or when it is
  // standard output and that is a terminal.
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

// Whether the archive operand `archive` is standard input ("-") arriving through a pipe (or
// anything else that cannot be positioned): it is then read front to back as a stream. Standard
// input that is a file is opened as the file (ArchivePath).
bool ReadsStreamFromStandardInput(const std::string& archive);

// The path to open for the archive operand: standard input's file for "-", else the operand.
std::string ArchivePath(const std::string& archive);

// Opens the archive operand for reading by index (cat and extract -p with a password): a path,
// standard input's file, or (for "-" on a pipe) the stream kept whole in an unnamed temporary
// file as it arrives, so that the entries can be taken with every check of an archive file and
// encrypted ones read, which a walk cannot.
Status OpenArchiveOperand(Reader& reader, const std::string& archive, Options options);

// Standard input as a stream for StreamReader.
std::shared_ptr<ForwardInput> StandardInputStream();

// How `list` shows each entry: a row of the table, a JSON object, or its name alone.
enum class ListForm { kTable, kJson, kNames };

// list and test on a stream (standard input through a pipe): the same lines as for a file, with
// what the stream shows of each entry; the central directory at the end is compared with it.
int ListStream(ListForm form, Verbosity verbosity);
int TestStream(Verbosity verbosity);
// extract on a stream: the selected entries written below `directory` as they arrive, through
// every check of an extraction and what `options` restore; folders get their times at the end,
// and the central directory is compared with the walk. A file that is there already is
// replaced, or kept as `existing` says (its entry is read through).
int ExtractStream(const std::string& directory, const std::vector<std::string>& patterns,
                  Overwrite existing, Verbosity verbosity, Options options);

// cat and extract -p on a stream: the content of the selected entries (files only, in stream
// order) on standard output as they arrive, each checked as it ends, and nothing else; the
// central directory is compared with the walk. Returns the exit status.
int CatStream(const std::vector<std::string>& patterns, Options options);

// One entry's line of `list` (its JSON object, or its name alone), with what `reader` adds (a
// link's target; none for an entry of a stream); the table's head, and its total.
void PrintListedEntry(const Entry& entry, ListForm form, Verbosity verbosity, Reader* reader);
void PrintListHead();
void PrintListTotal(uint64_t count, uint64_t totalSize, uint64_t totalCompressed);

// Reads the names of sources from standard input: one per line (a final line without its
// newline counts; a carriage return before the newline is dropped), or separated by NUL bytes.
// Empty names are skipped.
std::vector<std::string> ReadNamesFromStandardInput(bool nullSeparated);

}  // namespace quorvex::cli
