// Editor: changes an existing ZIP archive (or makes a new one): removes, renames, adds and
// replaces entries, sets comments, merges other archives in, then commits it all at once.
//
//   quorvex::Editor editor;
//   if (auto s = editor.Open("project.zip"); !s) return s;
//   editor.Remove("notes/old.txt");
//   editor.Rename("README", "README.md");
//   editor.AddFile("src/main.cpp", "/home/me/src/main.cpp");  // replaces an entry of that name
//   editor.SetComment("release 1.2");
//   return editor.Commit();
//
// Guarantees:
// - Nothing changes before Commit. Commit builds the new archive in a temporary file beside the
//   old one and renames it over the old one only when it is complete: a failure, a full disk or
//   a killed process leaves the old archive byte for byte. Abandon (or destroying the editor)
//   drops every change.
// - Entries that are not replaced are copied raw (Writer::CopyEntry): their compressed data,
//   encryption, times, attributes, extra fields and comments stay exactly as they were; only the
//   local header offset is rewritten (a renamed entry also gets its new name in both headers).
//   An entry the reader would refuse to extract makes Commit fail, so no damage is copied on.
// - The order of the entries stays: a replaced entry keeps its place, new entries come last.
// - Bytes in front of the first entry (a self-extractor's program) are kept; the new archive's
//   offsets count from the start of the file, so every tool finds its entries.
// - Names are matched exactly as stored (UTF-8). Where the archive holds several entries of one
//   name, Remove, Rename and SetEntryComment apply to all of them, and an Add replaces the first
//   and removes the others.
// - No call throws; memory running out is kWriteFailed ("out of memory").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/export.h"
#include "quorvex/options.h"
#include "quorvex/reader.h"
#include "quorvex/status.h"
#include "quorvex/writer.h"

namespace quorvex {

// What Merge does with an entry whose name the archive already holds. Directory entries of the
// same name are never a conflict: the first one stays.
enum class Duplicates {
  kFirst,  // keep the entry already there; the incoming one is left out
  kLast,   // the incoming entry replaces the one already there, in its place
  kFail,   // Merge fails with kExists and changes nothing
};

// What a Merge did.
struct MergeCounts {
  uint64_t added = 0;
  uint64_t replaced = 0;
  uint64_t skipped = 0;  // duplicates left out (kFirst, and directory entries)
};

class QUORVEX_API Editor {
 public:
  Editor();
  ~Editor();  // abandons uncommitted changes
  Editor(Editor&&) noexcept;
  Editor& operator=(Editor&&) noexcept;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Opens `archivePath` for changing; one that does not exist yet starts empty and Commit
  // creates it. `options` are the Writer's for the entries added (level, what they record,
  // the base directory of relative sources, progress during Commit).
  // Return values: ok; kBadState (already open); kBadArguments (a level outside 0..8);
  // kNoFile (it exists but cannot be read as an archive).
  Status Open(const std::filesystem::path& archivePath, Options options = {});
  bool IsOpen() const;
  // Whether the archive existed when it was opened.
  bool Existed() const;

  // The entries as they will be after Commit, in order: their count and names.
  uint64_t EntryCount() const;
  std::vector<std::string> Names() const;
  bool Contains(std::string_view name) const;

  // Describes the first entry of that name as the archive holds it now.
  // Return values: ok; kBadState; kBadArguments (no such entry, or it was added since Open);
  // as Reader::GetEntry.
  Status GetEntry(std::string_view name, Entry& entry);

  // Return values of the changing calls: ok; kBadState (not open); kBadArguments (no entry has
  // the name, or a new name is empty or longer than 65,535 bytes); Rename: kExists (another
  // entry has the new name).
  Status Remove(std::string_view name);
  Status Rename(std::string_view from, std::string_view to);
  Status SetEntryComment(std::string_view name, std::string_view text);
  // The archive comment (empty removes it); without a call the old one stays.
  Status SetComment(std::string_view text);

  // Adds an entry, or replaces the entry of that name in its place; `replaced` tells which. The
  // sources are read by Commit, as the Writer's calls of the same names read them (a directory
  // source's name gets its '/').
  Status Add(const Source& source, bool* replaced = nullptr);
  Status AddFile(std::string_view name, const std::filesystem::path& source,
                 bool* replaced = nullptr);
  Status AddBytes(std::string_view name, std::span<const std::byte> bytes,
                  bool* replaced = nullptr);
  // Adds the folder `source` recursively under `name`, as Writer::AddTree walks it; `added` and
  // `replaced`, when given, count the entries. Return values: as Add, and kNoFile (not a folder,
  // or it cannot be walked whole; then nothing of it is added).
  Status AddTree(std::string_view name, const std::filesystem::path& source,
                 uint64_t* added = nullptr, uint64_t* replaced = nullptr);

  // Takes every entry of the archive at `other`, raw, after the entries already planned, with
  // `duplicates` deciding about names already there (including those of earlier merges).
  // Return values: ok; kBadState; kNoFile (it cannot be read as an archive); kBadArguments (it is
  // this archive); kExists (kFail, naming the first duplicate: then nothing of it is taken).
  Status Merge(const std::filesystem::path& other, Duplicates duplicates = Duplicates::kFail,
               MergeCounts* counts = nullptr);

  // Writes the archive as planned and puts it in place of the old one; the editor is then
  // closed. Added files are compressed up to `jobs` at once (0: one per core). With `failures`,
  // a source that cannot be added is left out and its Status listed there (an entry it was to
  // replace stays in the archive, after the entries added with it); without, the first such
  // failure fails the commit.
  // Return values: ok; kBadState (not open); kBadLocalHeader, kExtraUnreadable (an entry to be
  // copied is faulty); kNoFile (a source, without `failures`; or the archive cannot be created
  // beside the old one); kWriteFailed; kCancelled. On every failure the old archive stays as it
  // was and the editor is closed.
  Status Commit(unsigned jobs = 0, std::vector<Status>* failures = nullptr);

  // Drops every change and closes the editor.
  void Abandon();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorvex
