// quorvex add | delete | rename | comment | merge: commands that change an archive. Each plans
// its changes on an Editor and commits them at once: the archive is replaced only by a complete
// new one, whose unchanged entries are copied raw. A command that changes nothing leaves the
// archive untouched (not even rewritten).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "quorvex/editor.h"
#include "quorvex/interrupts.h"
#include "quorvex/tree_walk.h"

namespace quorvex::cli {
namespace {

namespace fs = std::filesystem;

// Runs the five commands that alter an archive, of which add and merge may also start a new one.
// Each Run function reads its words, checks the operand count, turns on the removal of unfinished
// files and only then calls its worker. The worker opens an Editor through OpenEditor, records its
// changes there and ends with a single Commit; an earlier return drops what was planned.
// OpenEditor and Commit report their own failures and return an exit status to pass on, or none to
// continue.
constexpr std::string_view kAddUsage =
    "Usage: quorvex add [OPTION]... ARCHIVE PATH...\n"
    "Add the files and folders PATH to ARCHIVE (folders recursively), replacing entries of the\n"
    "same name in their place; new entries come last. ARCHIVE is created when it does not\n"
    "exist. The entries that stay are copied as they are, without being recompressed, and\n"
    "ARCHIVE is replaced only once the new one is complete.\n"
    "\n"
    "Options:\n"
    "  -u, --update       replace an entry only when its file is newer; add new files\n"
    "  -f, --freshen      replace entries whose file is newer; add nothing new\n"
    "      --move         remove the sources once the archive is in place\n"
    "  -l, --level N      compression level 0..8 (default 8; 0 stores)\n"
    "  -x, --exclude GLOB leave out entries whose name or last component matches GLOB\n"
    "                     (repeatable; '*' also matches '/')\n"
    "  -j, --jobs N       compress up to N entries at once (default: the number of cores)\n"
    "      --no-recurse   add folders as directory entries only, not their contents\n"
    "  -L, --dereference  add the files and folders symbolic links point to, not the links\n"
    "      --access-time  record the files' access times too\n"
    "  -@, --names-stdin  add the paths named on standard input too, one per line\n"
    "      --null         the names on standard input end with NUL bytes, not newlines\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print one line per entry\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "A file counts as newer when its modification time is at least 2 seconds after the entry's\n"
    "(the resolution of the times many archives hold).\n"
    "Exit status: 0 all good, 1 some sources failed, 2 usage error, 3 the archive cannot be\n"
    "read or written.\n";

constexpr std::string_view kDeleteUsage =
    "Usage: quorvex delete [OPTION]... ARCHIVE NAME|GLOB...\n"
    "Remove the entries named NAME, or matching GLOB ('*' also matches '/'), from ARCHIVE. A name\n"
    "or pattern that matches a directory entry removes everything below it too. The entries that\n"
    "stay are copied as they are; deleting every entry leaves an empty archive.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print one line per entry\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "Exit status: 0 all good, 1 a NAME or GLOB matched nothing, 2 usage error, 3 the archive\n"
    "cannot be read or written.\n";

constexpr std::string_view kRenameUsage =
    "Usage: quorvex rename [OPTION]... ARCHIVE OLD NEW\n"
    "Rename the entry OLD of ARCHIVE to NEW; when OLD names a folder (entries below OLD/), every\n"
    "entry below it moves to NEW/. Nothing is recompressed.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print one line per entry\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "Exit status: 0 all good, 1 no entry is OLD or one is NEW already, 2 usage error, 3 the\n"
    "archive cannot be read or written.\n";

constexpr std::string_view kCommentUsage =
    "Usage: quorvex comment [OPTION]... ARCHIVE [TEXT]\n"
    "Set the comment of ARCHIVE (or, with --entry, of one entry) to TEXT, or to what standard\n"
    "input holds when TEXT is not given (one final newline dropped). An empty TEXT removes it.\n"
    "\n"
    "Options:\n"
    "  -e, --entry NAME   the comment of entry NAME\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "Exit status: 0 all good, 1 no entry is NAME, 2 usage error, 3 the archive cannot be read\n"
    "or written.\n";

constexpr std::string_view kMergeUsage =
    "Usage: quorvex merge [OPTION]... OUT IN...\n"
    "Copy every entry of the archives IN into OUT, as they are (nothing is recompressed), after\n"
    "the entries OUT holds already; OUT is created when it does not exist. Bytes in front of\n"
    "OUT's first entry (a self-extractor's program) stay.\n"
    "\n"
    "Options:\n"
    "      --duplicates=POLICY  what to do when a name is there already: 'fail' (the default:\n"
    "                           change nothing, name the entry), 'first' (keep the entry there)\n"
    "                           or 'last' (the later entry replaces it); directory entries of\n"
    "                           the same name never conflict\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "Exit status: 0 all good, 1 a duplicate name (with 'fail'), 2 usage error, 3 an archive\n"
    "cannot be read or written.\n";

// "1 entry", "3 entries".
std::string Entries(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// Opens `archive` for changing, reporting a failure; `mustExist` refuses a missing one.
std::optional<int> OpenEditor(Editor& editor, const std::string& archive, const Options& options,
                              bool mustExist) {
  // Add and Merge pass false for `mustExist`, so a missing archive reaches the Editor and starts a
  // new one. Delete, Rename and Comment pass true, having nothing to work on without one. With an
  // error code exists returns false instead of throwing, so a path that cannot be examined is
  // reported as missing too.
  std::error_code error;
  if (mustExist && !fs::exists(archive, error)) {
    ReportFailure(archive, Status(Result::kNoFile, "no such archive"));
    return kExitArchiveUnreadable;
  }
  if (const Status opened = editor.Open(archive, options); !opened) {
    ReportFailure(archive, opened);
    return kExitArchiveUnreadable;
  }
  return std::nullopt;
}

// Commits, reporting a failure. Returns the exit status of a failed commit, else none.
std::optional<int> Commit(Editor& editor, const std::string& archive, unsigned jobs = 1,
                          std::vector<Status>* failures = nullptr) {
  // Two kinds of failure are kept apart: the returned status says whether the archive as a whole
  // was written, while `failures` collects single entries that could not be added though the
  // commit went through. Only Add passes a list and a job count; the other commands use one job
  // and no list.
  if (const Status committed = editor.Commit(jobs, failures); !committed) {
    ReportFailure(archive, committed);
    return kExitArchiveUnreadable;
  }
  return std::nullopt;
}

void Say(Verbosity verbosity, const std::string& line) {
  // The line goes in as an argument and not as the format, so a '%' in a file name prints as it
  // is. Errors do not come through here, so -q cannot hide them.
  if (verbosity != Verbosity::kQuiet) std::printf("%s\n", line.c_str());
}

// ---- add ----

struct AddOptions {
  std::string archive;
  std::vector<std::string> paths;
  std::vector<std::string> excludes;
  int level = 8;
  // 0 means not given: ParseAdd refuses an explicit 0 and puts CoreCount() here at the end.
  unsigned jobs = 0;
  bool recurse = true;
  bool followLinks = false;
  bool accessTime = false;
  bool update = false;
  // May be set together with `update`. Freshen is then the stricter one: Add skips sources that
  // have no entry in the archive yet and puts the others to the same test of age.
  bool freshen = false;
  bool move = false;
  bool namesFromInput = false;
  bool nullSeparated = false;
  Verbosity verbosity = Verbosity::kNormal;
};

std::optional<int> ParseAdd(std::span<char* const> words, AddOptions& options) {
  CommandWords read;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (word == "-u" || word == "--update") {
      options.update = true;
    } else if (word == "-f" || word == "--freshen") {
      options.freshen = true;
    } else if (word == "--move") {
      options.move = true;
    } else if (word == "--no-recurse") {
      options.recurse = false;
    } else if (word == "--symlinks") {
      options.followLinks = false;  // the default; kept for scripts that ask for it
    } else if (word == "-L" || word == "--dereference") {
      options.followLinks = true;
    } else if (word == "--access-time") {
      options.accessTime = true;
    } else if (word == "-@" || word == "--names-stdin") {
      options.namesFromInput = true;
    } else if (word == "--null") {
      options.nullSeparated = true;
    } else if (MatchesValueOption(word, "-l", "--level")) {
      const auto value = arguments.Value(word, "-l", "--level");
      const auto level = value ? ParseNumber(*value, 0, 8) : std::nullopt;
      if (!level) return {true, UsageError("add", "the level must be a number from 0 to 8")};
      options.level = static_cast<int>(*level);
    } else if (MatchesValueOption(word, "-j", "--jobs")) {
      const auto value = arguments.Value(word, "-j", "--jobs");
      const auto jobs = value ? ParseNumber(*value, 1, 1024) : std::nullopt;
      if (!jobs) return {true, UsageError("add", "the number of jobs must be a number from 1")};
      options.jobs = static_cast<unsigned>(*jobs);
    } else if (MatchesValueOption(word, "-x", "--exclude")) {
      const auto value = arguments.Value(word, "-x", "--exclude");
      if (!value) return {true, UsageError("add", "--exclude needs a pattern")};
      options.excludes.emplace_back(*value);
    } else {
      return {false, std::nullopt};
    }
    return {};
  };
  if (const std::optional<int> exit = ReadCommandWords(words, "add", kAddUsage, read, own)) {
    return exit;
  }
  options.verbosity = read.verbosity;
  if (read.operands.empty()) return UsageError("add", "missing archive name");
  if (read.operands.size() == 1 && !options.namesFromInput) {
    return UsageError("add", "nothing to add");
  }
  options.archive = read.operands.front();
  options.paths.assign(read.operands.begin() + 1, read.operands.end());
  if (options.namesFromInput) {
    for (std::string& name : ReadNamesFromStandardInput(options.nullSeparated))
      options.paths.push_back(std::move(name));
    if (options.paths.empty()) return UsageError("add", "nothing to add");
  }
  if (options.jobs == 0) options.jobs = CoreCount();
  return std::nullopt;
}

// Whether the file at `path` is newer than the entry by the margin of the coarsest stored times.
bool IsNewer(const fs::path& path, const Entry& entry) {
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error) return true;  // let the writer say what is wrong with it
  const auto file = std::chrono::file_clock::to_sys(written);
  // Both times are on the system clock by now, so they can be subtracted. If an entry holds
  // 10:00:00 for a file written at 10:00:01, as the two-second steps of DOS times allow, the
  // difference is 1 second and the file is not newer; at 10:00:02 it is. A file older than its
  // entry gives a negative difference and is not newer either.
  return file - entry.modified >= std::chrono::seconds(2);
}

// Removes the moved sources: files and links first, then the folders, deepest first, where
// they are empty.
void RemoveSources(const std::vector<Source>& moved) {
  // Called only once the new archive is in place and no entry has failed. Folders are put aside in
  // the first pass because a folder can only go when its files are gone.
  std::vector<fs::path> folders;
  for (const Source& source : moved) {
    std::error_code error;
    if (source.directory) {
      folders.push_back(source.path);
    } else if (!source.path.empty()) {
      fs::remove(source.path, error);
      if (error) {
        std::fprintf(stderr, "quorvex add: cannot remove the source of %s: %s\n",
                     Escaped(source.name).c_str(), error.message().c_str());
      }
    }
  }
  // Going backwards visits a subfolder before its parent, as long as the walk gave the parent
  // first: docs, docs/a is handled as docs/a, docs.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    std::error_code error;
    // A folder that still holds something, such as an excluded file, stays. is_empty returns false
    // on an error, so a folder that cannot be read stays too.
    if (fs::is_empty(*folder, error)) fs::remove(*folder, error);
  }
}

int Add(const AddOptions& options) {
  // Counts paths that name nothing, links to nothing and sources the Editor turned down. Any of
  // them turns an otherwise good run into exit status 1.
  int missing = 0;
  WalkOptions walkOptions;
  walkOptions.excludes = options.excludes;
  walkOptions.recurse = options.recurse;
  walkOptions.followLinks = options.followLinks;
  walkOptions.archive = options.archive;
  walkOptions.notice = [&missing](const WalkNotice& notice) {
    const std::string name = Escaped(notice.name);
    if (notice.problem == WalkProblem::kNotFound || notice.problem == WalkProblem::kLinkToNothing) {
      ++missing;
      std::fprintf(stderr, "quorvex add: %s: %.*s\n", name.c_str(),
                   static_cast<int>(notice.why.size()), notice.why.data());
    } else {
      std::fprintf(stderr, "quorvex add: skipping %s: %.*s\n", name.c_str(),
                   static_cast<int>(notice.why.size()), notice.why.data());
    }
  };
  TreeWalk walk(std::move(walkOptions));
  for (const std::string& path : options.paths)
    walk.Add(path);

  Options editorOptions;
  editorOptions.level = options.level;
  editorOptions.accessTimes = options.accessTime;
  std::error_code error;
  editorOptions.baseDirectory = fs::current_path(error);
  // On a terminal, the entries being compressed show a progress line (the copies take no time
  // worth showing).
  ProgressLine line("adding", options.verbosity);
  if (line.Enabled()) {
    editorOptions.progress = [&line](const Progress& progress) {
      line.Update(progress.entryIndex, progress.entryCount, progress.bytesDone,
                  progress.bytesTotal);
      return true;
    };
  }
  Editor editor;
  if (const auto exit = OpenEditor(editor, options.archive, editorOptions, false)) return *exit;

  uint64_t added = 0, replaced = 0;
  std::vector<Source> taken;
  for (Source source; walk.Next(source);) {
    // Directory entries are stored with a final '/', so the folder docs has to be looked up as
    // docs/. The bare source.name would not find it.
    const std::string stored = source.directory ? source.name + "/" : source.name;
    const bool there = editor.Contains(stored);
    if (options.freshen && !there) continue;
    // Without -u or -f an existing entry is replaced whatever its age. With either, a file goes on
    // only if it is newer. A source that has no entry goes on here too, since -f has already
    // dropped such sources.
    if (there && (options.update || options.freshen)) {
      Entry entry;
      // A directory entry holds nothing to bring up to date.
      if (source.directory) continue;
      // An entry whose details cannot be fetched is replaced, since there is no time to compare
      // the file with.
      if (editor.GetEntry(stored, entry) && !IsNewer(source.path, entry)) continue;
    }
    bool put = false;
    if (const Status status = editor.Add(source, &put); !status) {
      ReportFailure(source.name, status);
      ++missing;
      continue;
    }
    if (options.verbosity == Verbosity::kVerbose) {
      std::printf("  %s: %s\n", put ? "replacing" : "adding", Escaped(stored).c_str());
    }
    ++(put ? replaced : added);
    // The list holds only sources the Editor accepted, so --move does not remove one that was
    // refused or skipped. The move comes last because the source is empty afterwards.
    taken.push_back(std::move(source));
  }
  // Nothing was planned, so there is nothing to commit. With -f and files that are all up to date
  // this is the normal end, with status 0 as long as no source failed.
  if (added == 0 && replaced == 0) {
    Say(options.verbosity, Escaped(options.archive) + ": nothing to add");
    return missing > 0 ? kExitSomeFailed : kExitOk;
  }
  std::vector<Status> failures;
  // The files are compressed during the commit, not in the loop above, which is why the job count
  // and the failures of single entries belong to this call.
  const std::optional<int> failed = Commit(editor, options.archive, options.jobs, &failures);
  line.Finish();
  if (failed) return *failed;
  for (const Status& failure : failures)
    ReportFailure(options.archive, failure);
  const uint64_t unadded = failures.size();
  // One failed entry keeps every source, because the failures are a plain list of statuses that is
  // not matched to sources here. With 5 taken and 1 failed, all 5 files stay.
  if (options.move && unadded == 0) RemoveSources(taken);
  std::string said = Escaped(options.archive) + ": " + std::to_string(added) + " added, " +
                     std::to_string(replaced) + " replaced";
  if (unadded > 0) said += ", " + std::to_string(unadded) + " failed";
  Say(options.verbosity, said);
  if (options.move && unadded > 0) {
    std::fprintf(stderr, "quorvex add: sources kept, since not all of them were added\n");
  }
  return unadded > 0 || missing > 0 ? kExitSomeFailed : kExitOk;
}

// ---- delete ----

int Delete(const CommandWords& read) {
  const std::string& archive = read.operands.front();
  Editor editor;
  if (const auto exit = OpenEditor(editor, archive, {}, true)) return *exit;
  // Matching works on this list while the Editor is still unchanged, so each pattern sees all the
  // entries, even those an earlier pattern has already picked.
  const std::vector<std::string> names = editor.Names();
  // A set, so that a name hit by two patterns is removed and counted once: with a.txt and b.txt in
  // the archive, `a.txt *.txt` gives 2 deleted, and both patterns count as matched.
  std::set<std::string> doomed;
  int unmatched = 0;
  for (size_t p = 1; p < read.operands.size(); ++p) {
    const std::string& pattern = read.operands[p];
    bool matched = false;
    for (const std::string& name : names) {
      const bool below = [&] {
        // A folder given with or without its '/': everything below it goes with it.
        const std::string folder = pattern.ends_with('/') ? pattern : pattern + "/";
        return name.starts_with(folder) || MatchesGlob(folder, name.substr(0, name.find('/') + 1));
      }();
      // The plain comparison is there so that an entry whose own name holds a glob character can
      // still be named exactly.
      if (name == pattern || MatchesGlob(pattern, name) || below) {
        doomed.insert(name);
        matched = true;
      }
    }
    if (!matched) {
      ++unmatched;
      std::fprintf(stderr, "quorvex delete: %s: no entry matches\n", Escaped(pattern).c_str());
    }
  }
  for (const std::string& name : doomed) {
    editor.Remove(name);
    if (read.verbosity == Verbosity::kVerbose)
      std::printf("  deleting: %s\n", Escaped(name).c_str());
  }
  // Each pattern without a match has been reported by now, so this needs no message of its own,
  // and no commit is made.
  if (doomed.empty()) return kExitSomeFailed;
  const uint64_t left = editor.EntryCount();
  if (const auto exit = Commit(editor, archive)) return *exit;
  Say(read.verbosity, Escaped(archive) + ": " + std::to_string(doomed.size()) + " deleted, " +
                          Entries(left) + " left");
  return unmatched > 0 ? kExitSomeFailed : kExitOk;
}

// ---- rename ----

int Rename(const CommandWords& read) {
  const std::string& archive = read.operands[0];
  const std::string& from = read.operands[1];
  const std::string& to = read.operands[2];
  Editor editor;
  if (const auto exit = OpenEditor(editor, archive, {}, true)) return *exit;
  // The pairs of names, old and new: the entry itself, or everything below a folder.
  std::vector<std::pair<std::string, std::string>> moves;
  // A directory entry keeps its final '/' under its new name.
  if (editor.Contains(from)) {
    // Renaming docs/ to manual gives manual/; without the added slash the entry would end up with
    // a file's name.
    moves.emplace_back(from, from.ends_with('/') && !to.ends_with('/') ? to + "/" : to);
  }
  const std::string folder = from.ends_with('/') ? from : from + "/";
  const std::string newFolder = to.ends_with('/') ? to : to + "/";
  // With `from` docs and `to` manual, the prefixes are docs/ and manual/: docs/a/b.txt loses its
  // first 5 characters and becomes manual/a/b.txt. A directory entry docs/ leaves an empty rest
  // and becomes manual/. When `from` was written with its slash, that entry is in the list
  // already, and the name != from test keeps it from being added twice.
  for (const std::string& name : editor.Names()) {
    if (name != from && name.starts_with(folder)) {
      moves.emplace_back(name, newFolder + name.substr(folder.size()));
    }
  }
  if (moves.empty()) {
    ReportFailure(archive, Status(Result::kBadArguments, "no entry is named \"" + from + "\""));
    return kExitSomeFailed;
  }
  // All moves are worked out before the first one is applied, so renaming cannot disturb the
  // search. A refused one, say because the new name is taken, returns before Commit, and the
  // renames already planned are dropped with the Editor.
  for (const auto& [old, renamed] : moves) {
    if (const Status status = editor.Rename(old, renamed); !status) {
      ReportFailure(archive, status);
      return kExitSomeFailed;
    }
    if (read.verbosity == Verbosity::kVerbose) {
      std::printf("  renaming: %s -> %s\n", Escaped(old).c_str(), Escaped(renamed).c_str());
    }
  }
  if (const auto exit = Commit(editor, archive)) return *exit;
  Say(read.verbosity, Escaped(archive) + ": " + Entries(moves.size()) + " renamed");
  return kExitOk;
}

// ---- comment ----

int Comment(const CommandWords& read, const std::optional<std::string>& entry) {
  const std::string& archive = read.operands.front();
  std::string text;
  // An explicit empty TEXT counts as given and removes the comment; only a missing one makes the
  // command read standard input.
  if (read.operands.size() > 1) {
    text = read.operands[1];
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // One line ending goes, in either style: a closing CR LF first loses the newline, then the
    // carriage return, while of two closing newlines one is kept.
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
  }
  Editor editor;
  if (const auto exit = OpenEditor(editor, archive, {}, true)) return *exit;
  const Status set = entry ? editor.SetEntryComment(*entry, text) : editor.SetComment(text);
  if (!set) {
    ReportFailure(archive, set);
    // With --entry, kBadArguments is taken to mean that no such entry exists and gives 1, as the
    // usage text says. Any other refusal, or one for the archive's own comment, gives 2.
    return set.result() == Result::kBadArguments && entry ? kExitSomeFailed : kExitUsage;
  }
  if (const auto exit = Commit(editor, archive)) return *exit;
  const std::string whose = entry ? "the comment of " + Escaped(*entry) : "the archive comment";
  Say(read.verbosity, Escaped(archive) + ": " + whose + (text.empty() ? " removed" : " set"));
  return kExitOk;
}

// ---- merge ----

int Merge(const CommandWords& read, Duplicates duplicates) {
  const std::string& out = read.operands.front();
  Editor editor;
  if (const auto exit = OpenEditor(editor, out, {}, false)) return *exit;
  MergeCounts total;
  // The inputs are merged in the order given, and with `first` or `last` that order decides whose
  // entry stays. The Editor gathers them all before the one commit.
  for (size_t i = 1; i < read.operands.size(); ++i) {
    MergeCounts counts;
    // A failure ends the command before Commit, so OUT keeps its old content even when earlier
    // inputs had merged well. kExists is the duplicate name that `fail` refuses and gives status
    // 1; everything else gives 3.
    if (const Status merged = editor.Merge(read.operands[i], duplicates, &counts); !merged) {
      ReportFailure(read.operands[i], merged);
      return merged.result() == Result::kExists ? kExitSomeFailed : kExitArchiveUnreadable;
    }
    total.added += counts.added;
    total.replaced += counts.replaced;
    total.skipped += counts.skipped;
  }
  const uint64_t count = editor.EntryCount();
  if (const auto exit = Commit(editor, out)) return *exit;
  const uint64_t archives = read.operands.size() - 1;
  Say(read.verbosity, Escaped(out) + ": " + std::to_string(total.added) + " added, " +
                          std::to_string(total.replaced) + " replaced, " +
                          std::to_string(total.skipped) + " skipped from " +
                          std::to_string(archives) + (archives == 1 ? " archive" : " archives") +
                          " (" + Entries(count) + ")");
  return kExitOk;
}

}  // namespace

int RunAdd(std::span<char* const> words) {
  AddOptions options;
  if (const std::optional<int> exit = ParseAdd(words, options)) return *exit;
  // Turned on after parsing, when a bad command line has already ended the run, and before Add can
  // begin to write a new archive.
  RemoveUnfinishedFilesOnInterrupt();
  return Add(options);
}

int RunDelete(std::span<char* const> words) {
  CommandWords read;
  if (const auto exit = ReadCommandWords(words, "delete", kDeleteUsage, read)) return *exit;
  if (read.operands.empty()) return UsageError("delete", "missing archive name");
  if (read.operands.size() == 1) return UsageError("delete", "nothing to delete");
  RemoveUnfinishedFilesOnInterrupt();
  return Delete(read);
}

int RunRename(std::span<char* const> words) {
  CommandWords read;
  if (const auto exit = ReadCommandWords(words, "rename", kRenameUsage, read)) return *exit;
  if (read.operands.size() != 3) return UsageError("rename", "expected ARCHIVE OLD NEW");
  RemoveUnfinishedFilesOnInterrupt();
  return Rename(read);
}

int RunComment(std::span<char* const> words) {
  CommandWords read;
  std::optional<std::string> entry;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (!MatchesValueOption(word, "-e", "--entry")) return {false, std::nullopt};
    const auto value = arguments.Value(word, "-e", "--entry");
    if (!value) return {true, UsageError("comment", "--entry needs a name")};
    entry = std::string(*value);
    return {};
  };
  if (const auto exit = ReadCommandWords(words, "comment", kCommentUsage, read, own)) return *exit;
  if (read.operands.empty()) return UsageError("comment", "missing archive name");
  // Text of several words without quotes arrives as several operands and is refused here;
  // otherwise only its first word would become the comment.
  if (read.operands.size() > 2) return UsageError("comment", "expected ARCHIVE [TEXT]");
  RemoveUnfinishedFilesOnInterrupt();
  return Comment(read, entry);
}

int RunMerge(std::span<char* const> words) {
  CommandWords read;
  Duplicates duplicates = Duplicates::kFail;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (!MatchesValueOption(word, "", "--duplicates")) return {false, std::nullopt};
    const auto value = arguments.Value(word, "", "--duplicates");
    // An optional without a value equals none of the three names, so a missing value falls through
    // to the usage error just like a wrong one.
    if (value == "first") {
      duplicates = Duplicates::kFirst;
    } else if (value == "last") {
      duplicates = Duplicates::kLast;
    } else if (value == "fail") {
      duplicates = Duplicates::kFail;
    } else {
      return {true, UsageError("merge", "--duplicates takes first, last or fail")};
    }
    return {};
  };
  if (const auto exit = ReadCommandWords(words, "merge", kMergeUsage, read, own)) return *exit;
  if (read.operands.empty()) return UsageError("merge", "missing output archive name");
  if (read.operands.size() == 1) return UsageError("merge", "nothing to merge");
  RemoveUnfinishedFilesOnInterrupt();
  return Merge(read, duplicates);
}

}  // namespace quorvex::cli
