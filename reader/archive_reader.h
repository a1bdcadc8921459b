// The archive reader: the core that the handle layer and the public Reader both use.
//
// An ArchiveReader is created empty, opened once on an archive file with a base directory for
// extraction, asked for entry details and extractions by 64-bit index, closed, then released.
// Names are UTF-8 up to the format's 65,535 bytes and paths are native, as long as the operating
// system allows; the handle layer alone keeps its narrower limits. Every
// failure is a ResultCode; the statuses of the layers below become results in one place
// (ResultFromStatus).
//
// Containment: a name taken from the archive reaches ExtractEntry only after CleanEntryName, so
// it is relative and, once joined to the base directory, cannot climb out of it (ExtractEntry
// refuses a relative path with any ".." component, and never walks through a symbolic link below
// the base directory). By default entries are written as plain files or directories and a
// symbolic-link entry becomes a file holding the link's text; ExtractionRules let the archive
// commands make links, whose targets must stay inside the folder unless allowed otherwise, and no
// later entry is written through them either.
//
// Nothing the user had is lost: a file is written under a temporary name in its target folder and
// renamed over the target only when its data is complete and its CRC-32 matches; a failure
// removes the temporary file and leaves the old target as it was. The archive being read is never
// a target.
//
// Every failure is also left in `failure`, with its detail in plain words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "reader/byte_source.h"
#include "reader/central_directory.h"
#include "reader/digest_set.h"
#include "reader/entry_info.h"
#include "reader/entry_stream.h"
#include "reader/name_encoding.h"
#include "reader/symbolic_links.h"
#include "zipformat/records.h"
#include "zipformat/result_code.h"
#include "zipformat/worker_budget.h"

namespace quorvex {

// Size of the extraction buffer: an entry up to this size moves to the output file in one block
// (and may be inflated whole, kWholeEntryLimit).
inline constexpr uint32_t kExtractBufferSize = kWholeEntryLimit;
// A larger entry streams through the buffer as a ring of blocks of kStreamBlockSize bytes: while
// one is inflated, those before it are written on a second thread (WriteBehind). The block is
// small enough to stay in the processor's cache while it is inflated and checked.
inline constexpr uint32_t kStreamBlockSize = 128 * 1024;

// A folder opened for extraction, under its path (the base joined with the levels below it).
struct KnownDirectory {
  std::filesystem::path::string_type path;
  platform::Directory folder;
};
// How many folders a reader keeps open: a share of the process's limit on open files that leaves
// room for one reader per job (up to kJobsWithinTheLimit of them) and for everything else, between
// a few and enough for an archive that visits hundreds of folders in turn.
inline constexpr size_t kFewestKnownDirectories = 8;
inline constexpr size_t kMostKnownDirectories = 256;
inline constexpr size_t kJobsWithinTheLimit = 32;

// What ReadEntry hands each piece of an entry's data to; returning false stops the reading.
using EntrySink = std::function<bool(std::span<const uint8_t> piece)>;

// The content of an entry that no open archive holds (one walked from a stream): it hands every
// piece to `write` (which returns false when the file cannot take it), checks it, and returns the
// outcome, with its words in `failure` on a failure.
using PushedContent = std::function<ResultCode(const EntrySink& write, Failure& failure)>;

// What extraction restores beyond an entry's data, times and permission bits. The defaults are the
// handle layer's: none of it.
struct ExtractionRules {
  // A symbolic-link entry becomes a link (where the system makes links: POSIX), else a file
  // holding its target.
  bool symbolicLinks = false;
  // With symbolicLinks: a link is made whatever its target; otherwise only one whose target stays
  // inside the base directory (UnsafeLinkReason, through `links`).
  bool allowUnsafeLinks = false;
  // The archive's link entries, for judging targets; none is the same as an empty table.
  std::shared_ptr<const LinkEntries> links;
  // The permission bits are set as stored, not less the file creation mask; with
  // specialModeBits, setuid, setgid and sticky too.
  bool exactPermissions = false;
  bool specialModeBits = false;
  // Files and links get the owner the entry records (the caller checks the process may).
  bool owners = false;
  // Times come from the NTFS block where there is one (EntryDetails::RestoredTimes).
  bool ntfsTimes = false;
  // Called as a file's data is written, with the bytes so far, about every kStreamBlockSize
  // bytes; false stops the extraction (RESULT_CODEC_FAILED, with `stopped` set in the reader).
  std::function<bool(uint64_t bytesDone)> progress;
};

struct ArchiveReader {
  std::unique_ptr<DirectoryCursor> directory;  // none before opening and after closing
  EntryDetails cachedDetails;                  // the last entry DescribeEntry described
  bool cached = false;                         // cachedDetails is valid
  std::unique_ptr<uint8_t[]> extractBuffer;    // from the first extraction to release
  std::filesystem::path archivePath;           // as opened; empty for an archive of `archiveBytes`
  std::shared_ptr<ByteSource> archiveBytes;    // an archive that is no file of its own, or none
  // Where relative extraction paths are taken.
  std::filesystem::path baseDirectory;
  std::optional<platform::FileIdentity> archiveIdentity;  // of the open archive, when known
  // Files extracted so far, and those of them whose names were decoded with replacements: a later
  // entry whose name is the same text as one of them only because of a replacement fails instead
  // of replacing it. Each path is kept as its 64-bit digest (TargetDigest), which keeps an
  // archive of 70,000 entries within the memory budget; two paths sharing a digest would only
  // refuse such an entry, with a chance of about n^2 / 2^65.
  DigestSet writtenTargets;
  DigestSet lossyTargets;
  // The folders that the latest extractions created files in, still open, the latest first: the
  // next file in one of them is created there with no level looked up again. At most
  // `knownDirectoryLimit` of them, set on the first extraction from the process's limit.
  std::vector<KnownDirectory> knownDirectories;
  size_t knownDirectoryLimit = 0;
  // The last file extracted found something at its name (WriteEntryFile then asks first).
  bool lastTargetExisted = false;
  // The base directory, open, once an extraction has made sure of it.
  std::optional<KnownDirectory> openBase;
  // How names that need a code page are decoded (set before opening), and the page chosen for
  // the open archive, on the first description.
  NameEncoding nameEncoding;
  std::optional<ChosenNameEncoding> chosenNameEncoding;
  // Whether opening looks for the other parts of a split archive beside it (split_source.h);
  // set before opening.
  bool readsSplitSets = false;
  // The part of a split archive that opening found missing (it then failed with RESULT_NO_FILE).
  std::optional<std::filesystem::path> missingPart;
  // The last operation's failure (RESULT_OK after a success), its detail written where it was
  // found.
  Failure failure;
  // Helpers that an entry deflated in chunks (chunked_inflate.h) borrows to inflate its chunks,
  // shared with the readers opened over this one. None: every entry is read as one stream.
  std::shared_ptr<WorkerBudget> chunkHelpers;
  ExtractionRules rules;
  // The last extraction was stopped by rules.progress.
  bool stopped = false;
  // The password of encrypted entries; empty (the described reader's only one) unless a front end
  // sets it. A reader opened over another's index takes it too.
  platform::SecretBytes password;
  // While ExtractPushedEntry writes a file: where its content comes from instead of an entry
  // stream.
  const PushedContent* pushedContent = nullptr;
};

// The failure detail of an archive file that cannot be opened at all (missing, a folder, not
// readable): a front end may add the system's reason (platform/failure_reason.h), which the
// failed opening left.
inline constexpr std::string_view kArchiveCannotBeOpened = "the archive cannot be opened";

// A reader in its empty state.
std::unique_ptr<ArchiveReader> CreateReader();

// Opens `archivePath`; `baseDirectory` is where relative extraction paths are taken.
// Return values:
//   RESULT_OK            - open
//   RESULT_BAD_STATE     - the reader already has an open archive
//   RESULT_BAD_ARGUMENTS - the base directory is empty
//   RESULT_NO_FILE       - the archive cannot be opened, has no end record in its last 65535
//                          bytes, or the end records fail their checks
ResultCode OpenArchive(ArchiveReader& reader, const std::filesystem::path& archivePath,
                       const std::filesystem::path& baseDirectory);

// Opens the archive held by `bytes` (memory, or a caller's source), as the above opens a file. The
// source is read through for as long as the reader, or any reader sharing it, is open.
// Return values: as above.
ResultCode OpenArchive(ArchiveReader& reader, std::shared_ptr<ByteSource> bytes,
                       const std::filesystem::path& baseDirectory);

// Opens the archive that `other` has open, with the same base directory, on files of its own but
// over `other`'s index of the central directory, which is not read again: one reader per thread.
// Return values: RESULT_OK; RESULT_BAD_STATE (this reader is open, or `other` is not);
// RESULT_NO_FILE (the archive cannot be opened, or is no longer the file `other` opened). An
// archive of bytes is read through the same source.
ResultCode OpenArchive(ArchiveReader& reader, const ArchiveReader& other);

// The code page that decodes the open archive's names that need one, chosen now if it was not
// yet: named by `nameEncoding`, or chosen from the names of every entry whose central header
// can be read. Return values: RESULT_OK; RESULT_BAD_STATE (no open archive);
// RESULT_BAD_ARGUMENTS (the named code page is one the system does not know).
ResultCode ResolveNameEncoding(ArchiveReader& reader);

// The number of entries of the open archive (0 when none is open): the central headers its
// directory holds, whatever its end records say.
uint64_t EntryCount(const ArchiveReader& reader);

// The open archive's comment as UTF-8 (code page 437 where it is not valid UTF-8); empty when it
// has none, none is open, or it cannot be read.
std::string ArchiveComment(ArchiveReader& reader);

// The number of entries the open archive's end records state (0 when none is open). It differs
// from EntryCount only when they lie: a classic 16-bit count that wrapped agrees.
uint64_t StatedEntryCount(const ArchiveReader& reader);

// Places the reader on entry `index` and reads its central header, nothing more: the stored name
// and the record are then the directory cursor's.
// Return values: RESULT_OK; RESULT_BAD_STATE (no open archive); RESULT_BAD_ARGUMENTS (index out of
// range); RESULT_BAD_LOCAL_HEADER (its central header, or one in front of it, is faulty or
// unreadable).
ResultCode LocateEntry(ArchiveReader& reader, uint64_t index);

// Whether describing an entry requires a method this reader decodes. A listing names every
// method; reading, extraction and the handle layer's description refuse the ones it cannot decode.
enum class MethodCheck { kDecodable, kAny };

// Describes entry `index` in `details`. Asking again for the same index answers from the cache
// (entries of a decodable method only, so that the check is made on every asking).
// Return values (on failure `details` and the cache are unchanged): as LocateEntry, and
//   RESULT_BAD_LOCAL_HEADER - its method is one this reader does not decode (with kDecodable); or
//                             its local header
//                             is missing, unreadable, disagrees with the central one (name
//                             included), or its data overlaps another entry or the directory
//   RESULT_EXTRA_UNREADABLE - the local extra field cannot be read in full
ResultCode DescribeEntry(ArchiveReader& reader, uint64_t index, EntryDetails& details,
                         MethodCheck check = MethodCheck::kDecodable);

// Writes entry `index` to `path`, or creates it as a directory when the entry is one (its
// attributes say so, or its name ends in '/'). A relative path is taken below `base`; an absolute
// one is used as it stands.
// Return values:
//   RESULT_OK            - written with its times set and, for an entry from a host with a Unix
//                          mode word, its permission bits (0777, less the umask, unless
//                          `rules` say otherwise) and, with rules.owners, its owner; a link entry
//                          made a link where rules.symbolicLinks says so; directories: whatever
//                          the directory calls did (FinishDirectory gives them the rest)
//   RESULT_BAD_ARGUMENTS - index out of range, an empty path, or a relative path with a ".."
//                          component
//   RESULT_BAD_STATE     - the reader has no open archive
//   RESULT_BAD_LOCAL_HEADER, RESULT_EXTRA_UNREADABLE - the entry cannot be described (as
//                          DescribeEntry); nothing is created
//   RESULT_NO_FILE       - the output file cannot be created or put in place; a directory below
//                          the base on the way to it is a symbolic link; the target is read-only,
//                          a directory, or the archive being read; or its name clashes with an
//                          earlier entry's only through undecodable bytes; for a directory, a
//                          file stands at its name; for a link, its target is not safe
//                          (UnsafeLinkReason) and the rules do not allow it, is empty, too long
//                          or holds a NUL byte, or a directory stands at its name
//   RESULT_WRONG_PASSWORD - the encryption header's check byte, or the AES verifier, does not
//                          belong to the reader's password; nothing is created
//   RESULT_CODEC_FAILED  - the data cannot be read or decoded, ends before its stated size, or
//                          its CRC-32 or AES authentication code differs; or rules.progress
//                          stopped it (`stopped` is set)
//   RESULT_WRITE_FAILED  - the output file could not be written in full
// On every failure an existing file at the target stays as it was.
ResultCode ExtractEntry(ArchiveReader& reader, uint64_t index, const std::filesystem::path& base,
                        const std::filesystem::path& path);
// As above, below the base directory the archive was opened with.
ResultCode ExtractEntry(ArchiveReader& reader, uint64_t index, const std::filesystem::path& path);

// Gives the directory that entry `index` (a directory entry, described in `details`) was extracted
// to at `path` below `base` its permission bits, owner (rules.owners) and times, as ExtractEntry
// gives them to a file; meant for after its contents are in place, which would move its times
// and which a directory without write permission would refuse. No level on the way, the directory
// itself included, is reached through a link.
// Return values: RESULT_OK (also for a path naming the base itself, which is left alone);
// RESULT_NO_FILE - the directory cannot be opened, or a call on it failed.
ResultCode FinishDirectory(ArchiveReader& reader, const std::filesystem::path& base,
                           const std::filesystem::path& path, const EntryDetails& details);

// Fills `links` with the symbolic-link entries of the whole archive and their targets: read from
// the central directory, then each link's data. An entry whose target cannot be read is left out
// (its extraction fails as well).
void CollectLinkEntries(ArchiveReader& reader, LinkEntries& links);

// Reads entry `index` through, writing nothing: each piece goes to `sink`, then the size and the
// CRC-32 are checked. `stopped` tells whether the sink stopped it (the result is then RESULT_OK).
// Return values: RESULT_OK; as DescribeEntry; RESULT_WRONG_PASSWORD and RESULT_CODEC_FAILED as
// ExtractEntry gives them, with the same reasons.
ResultCode ReadEntry(ArchiveReader& reader, uint64_t index, const EntrySink& sink, bool& stopped);

// Reads entry `index` into memory as independent chunks on the reader's helpers, as extraction
// does, when it was deflated in chunks, its table agrees with it and the archive is read from its
// own file. `room` is called once, with the content's size, just before the chunks are inflated:
// it gives exactly that many bytes to fill, or an empty span when it cannot.
// Return values: true - `room`'s bytes hold the content, its CRC-32 matched; false - the entry is
// not read so (not in chunks, no helpers, no room, or chunks that do not inflate as the table
// says): the caller reads it as one stream, which reports any fault. `room`'s bytes hold
// anything then.
bool ReadEntryInChunks(ArchiveReader& reader, uint64_t index,
                       const std::function<std::span<uint8_t>(uint64_t size)>& room);

// Writes an entry that no open archive holds, described by `details` and filled by `content`, to
// `path` below `base`, with every check and guarantee of ExtractEntry: the path is relative and
// has no ".." component, no directory on the way is a link, an existing file is replaced only by
// a complete one (unnamed until then where the system allows), a name that clashes through
// undecodable bytes is refused; the file gets its times, permission bits and owner as `rules` say,
// and a link entry becomes a link where rules.symbolicLinks says so (its content the target,
// judged against rules.links; `linkTarget`, when given, gets the target of a link made). A
// directory is made; FinishDirectory gives it the rest once its contents are in. The reader needs
// no open archive. Return values: as ExtractEntry; `content`'s failure when it fails.
ResultCode ExtractPushedEntry(ArchiveReader& reader, const EntryDetails& details,
                              const std::filesystem::path& base, const std::filesystem::path& path,
                              const PushedContent& content, std::string* linkTarget = nullptr);

// Reading an entry piece by piece, for a caller that pulls the data (ReadEntry pushes it):
// OpenEntryReading, ReadEntryPiece until a piece ends the data or fails, or EndEntryReading to
// stop early. While it is open, every other call on the reader except ReadEntryPiece closes it.
//
// Opens entry `index` (described and checked as DescribeEntry does) and its data stream.
// Return values: RESULT_OK; as DescribeEntry; RESULT_WRONG_PASSWORD and RESULT_CODEC_FAILED as
// ExtractEntry gives them, for a stream that cannot even start.
ResultCode OpenEntryReading(ArchiveReader& reader, uint64_t index);

struct EntryPiece {
  ResultCode code = RESULT_OK;
  uint32_t count = 0;  // bytes placed in the buffer; 0 on failure
  bool end = false;    // the data is complete and checked
};

// The next piece of the open entry's data, up to `buffer.size()` bytes; `delivered` counts the
// bytes delivered so far (0 at the start). The piece that completes the data also checks it: its
// size, the CRC-32 and an AES entry's authentication code (CloseEntryStream), as extraction checks
// them. Any failure closes the reading.
// Return values:
//   {RESULT_OK, count, false}  - count bytes, more to come (count may be 0 for an empty buffer)
//   {RESULT_OK, count, true}   - the last bytes; the data is whole, its CRC-32 and AES code match
//   {RESULT_CODEC_FAILED}      - undecodable or unreadable data, data ending before its stated
//                                size, or a CRC-32 or AES authentication code that differs
//                                (nothing of the last piece is good)
//   {RESULT_WRONG_PASSWORD}    - the encryption header's check byte is wrong
//   {RESULT_BAD_STATE}         - no entry is open for reading
EntryPiece ReadEntryPiece(ArchiveReader& reader, std::span<uint8_t> buffer, uint64_t& delivered);

// Stops an entry's reading before its end; nothing is checked. Harmless when none is open.
void EndEntryReading(ArchiveReader& reader);

// Creates `path` below `base` (or `path` alone when base is empty), parents first. Reports
// nothing: whether the directories exist shows when the file is created in them.
void MakeDirectories(const std::filesystem::path& base, const std::filesystem::path& path);

// Closes the archive and any open entry stream. Always RESULT_OK.
ResultCode CloseReader(ArchiveReader& reader);

// Frees the reader and its buffers.
void ReleaseReader(std::unique_ptr<ArchiveReader> reader);

}  // namespace quorvex
