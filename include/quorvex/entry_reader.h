// EntryReader: one entry's content, read piece by piece (Reader::OpenEntry).
//
//   quorvex::EntryReader entry;
//   if (auto s = reader.OpenEntry(3, entry); !s) return s;
//   std::array<std::byte, 65536> piece;
//   for (size_t got = 0;;) {
//     if (auto s = entry.Read(piece, got); !s) return s;   // a bad CRC-32 fails the last Read
//     if (got == 0) break;                                  // the end, checked
//     Use(std::span(piece).first(got));
//   }
//
// Encrypted entries are read with the Reader's Options::password. An AES entry's authentication
// code covers all of its data, so it is checked where the CRC-32 is, by the Read that reaches the
// end: bytes delivered before that are not yet vouched for, and a caller that must act only on
// authenticated content keeps them until the end is reached (as extraction keeps its file
// unnamed).
//
// Thread safety: an EntryReader reads the archive through handles of its own, over the index the
// Reader made when it opened the archive. Any number of EntryReaders of one archive may be read at
// once, each on its own thread, while the Reader that opened them goes on (on one thread at a
// time, as every Reader); one EntryReader is used by one thread at a time. An EntryReader stays
// readable after its Reader is closed or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "quorvex/export.h"
#include "quorvex/status.h"

namespace quorvex {

class QUORVEX_API EntryReader {
 public:
  EntryReader();
  ~EntryReader();
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Reads the next bytes of the entry's content into `into`, up to its size; sets `count` to the
  // number delivered.
  // Return values:
  //   ok, count > 0  - more content (a Read with an empty `into` delivers nothing)
  //   ok, count 0    - the end: the content was complete and its CRC-32 matched
  //   kCodecFailed   - the data cannot be read or decoded, ends before its stated size, or its
  //                    CRC-32 or AES authentication code differs; the Read that reaches the end
  //                    checks them, and its bytes are then not delivered (count 0). Every later
  //                    Read gives the same failure.
  //   kWrongPassword - the entry is encrypted with a password other than the Reader's
  //   kBadState      - not open
  Status Read(std::span<std::byte> into, size_t& count);

  // The content's size as the archive states it (0 when not open).
  uint64_t Size() const;
  // Bytes delivered so far.
  uint64_t Delivered() const;
  // The end was reached and checked.
  bool AtEnd() const;
  bool IsOpen() const;
  // Stops reading; nothing more is checked.
  void Close();

  struct State;

 private:
  friend class Reader;
  std::unique_ptr<State> state_;
};

}  // namespace quorvex
