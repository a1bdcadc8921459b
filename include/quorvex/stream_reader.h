// StreamReader: an archive read front to back from a stream that cannot be positioned (a pipe),
// entry by entry, as the stream brings them.
//
//   quorvex::StreamReader reader;
//   if (auto s = reader.Open(input); !s) return s;
//   quorvex::Entry entry;
//   for (bool more = true;;) {
//     if (auto s = reader.Next(entry, more); !s || !more) break;
//     reader.ReadContent([](std::span<const std::byte> piece) { ...; return true; });
//   }
//   std::vector<std::string> differences;
//   reader.CheckDirectory(differences);   // the central directory against what the stream held
//
// Each entry's end is found from its local header's size, from its compressed data's own end
// (deflate, bzip2, xz, Zstandard), or, for stored data behind a data descriptor, by searching for
// a descriptor whose CRC-32 and size are those of the data before it; an entry whose end cannot
// be found so is refused with the reason. What the stream shows of an entry is what its local
// header says: sizes and CRC-32 are final once ReadContent has checked them, and attributes are
// only "directory" (a name ending in '/') or "archive": a local header records no mode word, so
// extraction gives files the default permissions and writes a link entry as a file holding its
// target (Options::symbolicLinks cannot tell one). Times (the NTFS block's too) and, with
// Options::sameOwner, owners come from the local header's extra field. Encrypted entries, and
// entries of a method this build cannot decode, are refused: where the local header states the
// compressed size, ReadContent refuses the content and the walk goes on past it; behind a data
// descriptor Next refuses the entry, and the walk ends there.
//
// Not thread-safe: one thread uses a StreamReader at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvex/export.h"
#include "quorvex/options.h"
#include "quorvex/reader.h"
#include "quorvex/status.h"

namespace quorvex {

// A stream of an archive's bytes, read once in order.
class QUORVEX_API ForwardInput {
 public:
  virtual ~ForwardInput() = default;
  // Copies up to `into.size()` bytes into `into`. Return values: the count (0 at the end of the
  // stream); none when the stream failed.
  virtual std::optional<size_t> Read(std::span<std::byte> into) = 0;
};

class QUORVEX_API StreamReader {
 public:
  StreamReader();
  ~StreamReader();
  StreamReader(StreamReader&&) noexcept;
  StreamReader& operator=(StreamReader&&) noexcept;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Return values: ok; kBadState (already open); kBadArguments (no input).
  Status Open(std::shared_ptr<ForwardInput> input, Options options = {});

  // The next entry's local header; `more` is false at the end (the central directory, or the
  // stream's clean end). The entry before must have been read through (ReadContent).
  // Return values: ok; kBadLocalHeader (a faulty or cut header, an encrypted entry or one of an
  // unknown method behind a data descriptor, no archive in the stream); kNoFile (the stream
  // failed); kBadState. After a failure the stream cannot be followed further.
  Status Next(Entry& entry, bool& more);

  // Reads the current entry's content to its end, each piece to `sink` (none: only checked), and
  // checks its CRC-32 and sizes; `entry`, when given, gets the final ones. A sink returning false
  // stops it (kCancelled). Return values: ok; kCodecFailed (undecodable, cut short, no end found,
  // CRC-32 or sizes wrong); kBadLocalHeader (a faulty data descriptor, or an encrypted entry or
  // one of an unknown method, passed over); kNoFile; kCancelled. After a CRC-32 that differs (the
  // data ended where its sizes say) or an entry passed over, Next goes on to the next entry; after
  // any other failure the stream cannot be followed further.
  Status ReadContent(const std::function<bool(std::span<const std::byte>)>& sink = {},
                     Entry* entry = nullptr);

  // Writes the current entry to `target` (relative to Options::baseDirectory; no ".." component)
  // as Reader::Extract writes an entry: nothing lands outside the base directory, no directory on
  // the way is a link, and a file that was there is replaced only once the content is complete
  // and checked. A directory entry is made as a directory. Options::overwrite is not consulted:
  // what is there is replaced. Return values: as ReadContent, and kBadArguments, kNoFile and
  // kWriteFailed as Reader::Extract gives them.
  Status Extract(const std::filesystem::path& target);

  // Gives the directories that Extract made, since the last call, their entries' times (and
  // owners, with Options::sameOwner), deepest first, as Reader::FinishDirectories does; meant for
  // after the walk. Return values: ok; kBadState; kNoFile (a directory cannot be opened without
  // passing a link, or refused the change; the others are still finished).
  Status FinishDirectories();

  // Once Next said no more: reads the central directory and puts every way it differs from what
  // the stream held (entries missing, extra, moved, renamed, other sizes or CRC-32) into
  // `differences`, in plain words. False when the stream holds no central directory.
  bool CheckDirectory(std::vector<std::string>& differences);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorvex
