// Reader: opens any ZIP archive, describes its entries and extracts them.
//
//   quorvex::Reader reader;
//   if (auto s = reader.Open("in.zip"); !s) return s;
//   for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
//     quorvex::Entry entry;
//     if (reader.GetEntry(i, entry)) std::cout << entry.name << '\n';
//   }
//   return reader.ExtractAll("out");
//
// Guarantees:
// - Containment: ExtractAll places every entry below its directory, whatever the stored name
//   holds ("../", "/", "C:"); names are cleaned exactly as the quorvex command cleans them.
// - An extracted file is complete and its CRC-32 checked before it is reported as done; a
//   failure is a Status, never a partly written file reported as good.
// - Reading never writes: Test and ExtractToMemory touch no file.
// - Callbacks (see ProgressCallback): inside one, Close stops the running call with kCancelled and
//   closes the reader as that call returns; destroying the reader there (or a reader it was moved
//   to) is the same; every other call on it fails with kBadState. A callback that throws cancels.
// - No call throws; memory running out is kCodecFailed ("out of memory").
// - Threads: a Reader is used by one thread at a time. For more, ShareWith gives each thread a
//   reader of its own over the one index; and the EntryReaders of OpenEntry may each be read on a
//   thread of its own (entry_reader.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvex/entry_reader.h"
#include "quorvex/export.h"
#include "quorvex/options.h"
#include "quorvex/status.h"
#include "quorvex/streams.h"

namespace quorvex {

// What the central directory and the local header say about one entry.
struct Entry {
  uint64_t index = 0;
  std::string name;         // as stored, UTF-8
  std::string cleanedName;  // what extraction uses below its directory
  uint64_t size = 0;        // uncompressed
  uint64_t compressedSize = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated; an AES entry's method inside
  uint32_t crc32 = 0;
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point accessed;
  std::chrono::system_clock::time_point created;
  // read-only 0x01, hidden 0x02, system 0x04, directory 0x10, archive 0x20
  uint32_t attributes = 0;
  // The Unix mode word (type and permissions); 0 when none is stored, and for an entry from a
  // host that records DOS attributes instead (Windows, DOS, OS/2).
  uint32_t unixMode = 0;
  std::string comment;  // the entry's comment, UTF-8; empty when none
  bool encrypted = false;
  // How it is encrypted: kNone, kZipCrypto, or AES with its key size; aesVersion 1 or 2 (AE-1,
  // AE-2) for AES, else 0.
  Encryption encryption = Encryption::kNone;
  int aesVersion = 0;
  bool isDirectory = false;
};

class QUORVEX_API Reader {
 public:
  Reader();
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Opens `archivePath`. Return values: ok; kBadState (already open); kBadArguments (base
  // directory too long); kNoFile: "cannot open the archive: " and the system's reason
  // ("Permission denied"), "not a ZIP archive: no end record", "part of a split archive: join
  // the parts first, or open the last part", a missing part of a split archive named, or what
  // else is wrong with its end records; kBadArguments also for an Options::nameEncoding that the
  // system does not know.
  Status Open(const std::filesystem::path& archivePath, Options options = {});
  // Opens the archive held in `bytes`, which must stay valid and unchanged while the reader, or
  // any reader or EntryReader it shares them with, is open. Return values: as above.
  Status Open(std::span<const std::byte> bytes, Options options = {});
  // Opens the archive that `input` reads (see RandomAccessInput); the reader, the readers it
  // shares with and its EntryReaders keep it. Return values: as above.
  Status Open(std::shared_ptr<RandomAccessInput> input, Options options = {});

  // The entries the central directory holds: every central header in it is counted, whatever
  // the end record says. 0 when not open.
  uint64_t EntryCount() const;

  // The archive's comment, UTF-8 (read as code page 437 where it is not valid UTF-8); empty when
  // it has none, none is open, or it cannot be read.
  std::string Comment() const;

  // The entry count the end record states (0 when not open). When it differs from EntryCount()
  // the archive's records lie, and a program should say so, naming both: the entries the
  // directory holds are all readable either way. A 16-bit count that wrapped past 65,535 entries
  // is not a difference.
  uint64_t StatedEntryCount() const;

  // The encoding that decodes the names needing one ("CP437", "CP932", ...), as Options named
  // it or as chosen for this archive; empty when not open.
  std::string NameEncoding() const;

  // Opens `other` on the archive this reader has open, with the same options, on file handles of
  // its own but over this reader's index of the central directory, which is read only once: one
  // reader per thread. Return values: ok; kBadState (this reader is not open, or `other` is);
  // kNoFile (the archive cannot be opened, or was replaced since this reader opened it).
  Status ShareWith(Reader& other) const;

  // Describes entry `index`, whatever its method: an entry this build cannot decode (Deflate64,
  // AES, PPMd, ...) is described, and reading or extracting it fails with kBadLocalHeader.
  // Return values: ok; kBadState; kBadArguments (index out of range); kBadLocalHeader (its headers
  // are faulty); kExtraUnreadable.
  Status GetEntry(uint64_t index, Entry& entry);

  // Writes entry `index` to `target` (relative to the base directory), creating its parent
  // directories. A relative target with a ".." component is refused (kBadArguments). Honours
  // Options::overwrite; `keptExisting`, when given, tells whether it left an existing file as it
  // was (kSkip, kKeepNewer) instead of writing the entry. A link entry becomes a link as
  // Options::symbolicLinks says (an unsafe one fails with kNoFile); its target is judged as if
  // every entry lands under its cleaned name, the archive's other links included. A directory
  // entry's directory is made at once; its permissions, owner and times wait for
  // FinishDirectories.
  // Return values: as GetEntry, and kExists, kNoFile, kWriteFailed, kWrongPassword, kCodecFailed,
  // kCancelled.
  Status Extract(uint64_t index, const std::filesystem::path& target, bool* keptExisting = nullptr);

  // Replaces `bytes` with the content of entry `index`, its CRC-32 checked; `bytes` stays as it
  // was on failure. An entry stated larger than Options::inMemoryLimit is refused before any of
  // it is read (kBadArguments), and no more than its stated size is ever taken in.
  // Return values: as Test, and kBadArguments.
  Status ExtractToMemory(uint64_t index, std::vector<std::byte>& bytes);

  // Extracts every entry below `directory` (relative to the base directory; empty: the base
  // directory itself) under its cleaned name, then finishes the directories (FinishDirectories).
  // Goes on after a failing entry and returns the first failure; stops at once when cancelled.
  Status ExtractAll(const std::filesystem::path& directory = {});

  // Opens entry `index` for reading piece by piece (see EntryReader, also for its threads).
  // Return values: as GetEntry, and kWrongPassword, kCodecFailed (the entry's data cannot even
  // begin to be read).
  Status OpenEntry(uint64_t index, EntryReader& entry);
  // Gives the directories that Extract made for directory entries, since the last call, their
  // entries' permission bits, owner (Options::sameOwner) and times, deepest first: files written
  // into a directory move its times, and a directory without write permission would refuse them,
  // so this comes once the contents are in place. Readers made by ShareWith share one list: call
  // it on any of them once all are done.
  // Return values: ok; kBadState; kNoFile (a directory cannot be opened without passing a link,
  // or refused the change; the others are still finished).
  Status FinishDirectories();

  // Reads entry `index` through and checks its CRC-32, writing nothing.
  // Return values: as GetEntry, and kWrongPassword, kCodecFailed, kCancelled.
  Status Test(uint64_t index);

  // The password for the encrypted entries read from now on (Options::password at first); readers
  // opened by ShareWith later take it too. Return values: ok; kBadState (inside a callback).
  Status SetPassword(const Password& password);

  // Closes the archive; also done by the destructor. Inside a callback of this reader, the
  // running call stops (kCancelled) and closes it as it returns.
  void Close();

  struct State;

 private:
  friend class Editor;
  friend class Writer;  // Writer::CopyEntry reads the entry's bytes
  std::unique_ptr<State> state_;
};

}  // namespace quorvex
