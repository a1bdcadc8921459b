// quorvex create ARCHIVE PATH...: a new archive from files and folders.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "platform/temporary_name.h"
#include "quorvex/writer.h"

namespace quorvex::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCreateUsage =
    "Usage: quorvex create [OPTION]... ARCHIVE PATH...\n"
    "Create ARCHIVE from the files and folders PATH (folders recursively). Entry names are the\n"
    "paths as given, with '/' between components; folders get directory entries. ARCHIVE is\n"
    "replaced only once it is complete.\n"
    "\n"
    "Options:\n"
    "  -l, --level N      compression level 0..8 (default 8; 0 stores)\n"
    "  -x, --exclude GLOB leave out entries whose name or last component matches GLOB\n"
    "                     (repeatable; '*' also matches '/')\n"
    "  -j, --jobs N       compress up to N entries at once (default: the number of cores)\n"
    "      --no-recurse   add folders as directory entries only, not their contents\n"
    "      --symlinks     store symbolic links as links (default: the files they point to)\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print one line per entry\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "Sources that are not regular files (devices, sockets, pipes) are skipped with a warning.\n"
    "Exit status: 0 all good, 1 some entries failed, 2 usage error, 3 the archive cannot be\n"
    "written.\n";

struct CreateOptions {
  std::string archive;
  std::vector<std::string> paths;
  std::vector<std::string> excludes;
  int level = 8;
  unsigned jobs = 0;
  bool recurse = true;
  bool symlinks = false;
  Verbosity verbosity = Verbosity::kNormal;
};

// One entry to add, planned before the archive is created.
enum class Kind { kFile, kDirectory, kLink };
struct Item {
  std::string name;
  fs::path source;
  Kind kind = Kind::kFile;
  uint64_t size = 0;
};

// The name of a command-line path as an entry: its components with '/', without a root, "." or
// "..".
std::string NameOf(const std::string& argument);

// What a folder's listing says of one child (no question to the file system for most of them).
struct Child {
  fs::path name;
  fs::file_type listed = fs::file_type::unknown;
  bool operator<(const Child& other) const { return name < other.name; }
};

// The walk of the command line's paths, one item at a time and in the archive's order: each
// folder's children sorted by name, a folder's entry before its contents.
struct Planner {
  explicit Planner(const CreateOptions& createOptions) : options(createOptions) {}

  const CreateOptions& options;
  std::optional<fs::path> archive;  // the target, when it exists already: never added to itself
  std::optional<uintmax_t> archiveSize;  // its size, when known: a file of another size is not it
  // Names that the writer's scratch files take beside the archive (its temporary archive, an
  // entry too large to keep in memory), except those already there before it began: files the
  // writer makes while the walk goes on are not sources.
  std::optional<fs::path> scratchFolder;
  fs::path::string_type scratchTarget;  // the archive's own name, as the system spells it
  std::set<fs::path::string_type> scratchBefore;
  std::set<std::string> openDirectories;  // a link loop would come back to one of these
  int warnings = 0;
  int missing = 0;  // paths that name nothing: failures, unlike the skipped kinds

  // A folder being walked: its sorted listing and the next child to visit.
  struct Frame {
    fs::path path;
    std::string name;
    std::string identity;
    std::vector<Child> children;
    size_t next = 0;
  };
  std::vector<Frame> frames;    // the folders open, innermost last
  std::deque<Item> found;       // items met, not yet handed out
  size_t nextPath = 0;          // the next command-line path to visit
  std::set<std::string> names;  // with several paths: the names handed out (each once)

  // The next item of the walk; false at its end.
  bool Next(Item& item) {
    for (;;) {
      if (!found.empty()) {
        item = std::move(found.front());
        found.pop_front();
        // A name given twice (the same path named twice) is added once; one path's walk gives
        // every name once.
        if (options.paths.size() > 1 && !names.insert(item.name).second) continue;
        return true;
      }
      if (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.children.size()) {
          openDirectories.erase(top.identity);
          frames.pop_back();
          continue;
        }
        const Child& child = top.children[top.next++];
        const std::string component = child.name.string();
        // A folder that is not a link lies where its parent's canonical path says.
        std::string childIdentity;
        if (child.listed == fs::file_type::directory) {
          childIdentity = (fs::path(top.identity) / child.name).string();
        }
        // Copies: visiting a folder opens a frame, and `top` moves.
        const fs::path path = top.path / child.name;
        const std::string name = top.name.empty() ? component : top.name + "/" + component;
        const fs::file_type listed =
            child.listed == fs::file_type::symlink ? fs::file_type::unknown : child.listed;
        if (!IsScratch(top.path, child.name)) Visit(path, name, listed, std::move(childIdentity));
        continue;
      }
      if (nextPath == options.paths.size()) return false;
      const std::string& path = options.paths[nextPath++];
      Visit(path, NameOf(path));
    }
  }

  // Notes the scratch files already beside the archive at `target` before the writer begins.
  void NoteScratchBefore(const fs::path& target) {
    std::error_code error;
    const fs::path absolute = fs::absolute(target, error);
    if (error) return;
    scratchFolder = absolute.parent_path();
    scratchTarget = absolute.filename().native();
    for (fs::directory_iterator it(*scratchFolder, error), end; !error && it != end;
         it.increment(error)) {
      const fs::path component = it->path().filename();
      if (IsScratchName(component)) scratchBefore.insert(component.native());
    }
  }

  // A name the writer gives its scratch files beside the archive (compared as the system spells
  // names, so no conversion can fail or merge two names).
  bool IsScratchName(const fs::path& component) const {
    using View = std::basic_string_view<fs::path::value_type>;
    return platform::IsTemporaryNameBeside(View(component.native()), View(scratchTarget));
  }

  // A file the writer made in `folder` after the walk began.
  bool IsScratch(const fs::path& folder, const fs::path& component) const {
    if (!scratchFolder || !IsScratchName(component) || scratchBefore.contains(component.native())) {
      return false;
    }
    std::error_code error;
    return fs::equivalent(folder, *scratchFolder, error);
  }

  bool Excluded(const std::string& name) const {
    const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
    return std::any_of(options.excludes.begin(), options.excludes.end(),
                       [&](const std::string& glob) {
                         return MatchesGlob(glob, name) || MatchesGlob(glob, last);
                       });
  }

  bool IsTheArchive(const fs::path& path, std::optional<uintmax_t> size) {
    if (!archive || (size && archiveSize && *size != *archiveSize)) return false;
    std::error_code error;
    return fs::equivalent(path, *archive, error);
  }

  void Warn(const std::string& name, const char* why) {
    ++warnings;
    std::fprintf(stderr, "quorvex create: skipping %s: %s\n", Escaped(name).c_str(), why);
  }

  // A path met on the command line or in a folder's listing. `listed` is the kind the listing
  // gave, when it is a regular file or a folder that is not a link (then no more questions need
  // asking); `identity` the canonical path of a folder reached without a link.
  void Visit(const fs::path& path, const std::string& name,
             fs::file_type listed = fs::file_type::unknown, std::string identity = {}) {
    if (Excluded(name)) return;
    std::error_code error;
    if (listed == fs::file_type::regular) {
      const uintmax_t size = fs::file_size(path, error);
      if (!error) {
        if (!IsTheArchive(path, size)) found.push_back({name, path, Kind::kFile, size});
        return;
      }
      // Gone or changed since the listing: looked at afresh below.
    } else if (listed == fs::file_type::directory) {
      found.push_back({name, path, Kind::kDirectory, 0});
      OpenFolder(path, name, std::move(identity));
      return;
    }
    const fs::file_status status =
        options.symlinks ? fs::symlink_status(path, error) : fs::status(path, error);
    if (!fs::exists(status)) {
      std::error_code linkError;
      if (fs::is_symlink(fs::symlink_status(path, linkError))) {
        Warn(name, "a link to nothing");
      } else {
        ++missing;
        std::fprintf(stderr, "quorvex create: %s: not found\n", Escaped(name).c_str());
      }
      return;
    }
    if (IsTheArchive(path, std::nullopt)) return;
    if (fs::is_symlink(status)) {
      found.push_back({name, path, Kind::kLink, 0});
      return;
    }
    if (fs::is_regular_file(status)) {
      const uintmax_t size = fs::file_size(path, error);
      found.push_back({name, path, Kind::kFile, error ? 0 : static_cast<uint64_t>(size)});
      return;
    }
    if (!fs::is_directory(status)) {
      Warn(name, "not a regular file");
      return;
    }
    if (!name.empty()) found.push_back({name, path, Kind::kDirectory, 0});
    // The folder as its canonical path: a link back to a folder above comes back to the same one.
    OpenFolder(path, name, fs::canonical(path, error).string());
  }

  // Lists a folder whose contents come next in the walk.
  void OpenFolder(const fs::path& path, const std::string& name, std::string identity) {
    if (!options.recurse) return;
    if (!openDirectories.insert(identity).second) {
      Warn(name, "a link back to a folder above it");
      return;
    }
    Frame frame{path, name, std::move(identity), {}, 0};
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      std::error_code kindError;
      fs::file_type listed = fs::file_type::unknown;
      if (it->is_symlink(kindError)) {
        listed = fs::file_type::symlink;
      } else if (it->is_regular_file(kindError)) {
        listed = fs::file_type::regular;
      } else if (it->is_directory(kindError)) {
        listed = fs::file_type::directory;
      }
      frame.children.push_back(
          {it->path().filename(), kindError ? fs::file_type::unknown : listed});
    }
    if (error) Warn(name, "cannot read the folder");
    std::sort(frame.children.begin(), frame.children.end());
    frames.push_back(std::move(frame));
  }
};

// The entry name of a command-line path: its components with '/', without a root, "." or "..".
std::string NameOf(const std::string& argument) {
  std::string name;
  for (const fs::path& part : fs::path(argument).lexically_normal().relative_path()) {
    const std::string component = part.string();
    if (component.empty() || component == "." || component == "..") continue;
    if (!name.empty()) name += '/';
    name += component;
  }
  return name;
}

std::optional<int> Parse(std::span<char* const> words, CreateOptions& options) {
  CommandWords read;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (word == "--no-recurse") {
      options.recurse = false;
    } else if (word == "--symlinks") {
      options.symlinks = true;
    } else if (MatchesValueOption(word, "-l", "--level")) {
      const auto value = arguments.Value(word, "-l", "--level");
      const auto level = value ? ParseNumber(*value, 0, 8) : std::nullopt;
      if (!level) return {true, UsageError("create", "the level must be a number from 0 to 8")};
      options.level = static_cast<int>(*level);
    } else if (MatchesValueOption(word, "-j", "--jobs")) {
      const auto value = arguments.Value(word, "-j", "--jobs");
      const auto jobs = value ? ParseNumber(*value, 1, 1024) : std::nullopt;
      if (!jobs) return {true, UsageError("create", "the number of jobs must be a number from 1")};
      options.jobs = static_cast<unsigned>(*jobs);
    } else if (MatchesValueOption(word, "-x", "--exclude")) {
      const auto value = arguments.Value(word, "-x", "--exclude");
      if (!value) return {true, UsageError("create", "--exclude needs a pattern")};
      options.excludes.emplace_back(*value);
    } else {
      return {false, std::nullopt};
    }
    return {};
  };
  if (const std::optional<int> exit = ReadCommandWords(words, "create", kCreateUsage, read, own)) {
    return exit;
  }
  const std::vector<std::string>& operands = read.operands;
  options.verbosity = read.verbosity;
  if (operands.empty()) return UsageError("create", "missing archive name");
  if (operands.size() == 1) return UsageError("create", "nothing to add");
  options.archive = operands.front();
  options.paths.assign(operands.begin() + 1, operands.end());
  if (options.jobs == 0) options.jobs = CoreCount();
  return std::nullopt;
}

}  // namespace

int RunCreate(std::span<char* const> words) {
  CreateOptions options;
  if (const std::optional<int> exit = Parse(words, options)) return *exit;

  Planner planner{options};
  std::error_code error;
  if (fs::exists(options.archive, error)) {
    planner.archive = fs::path(options.archive);
    const uintmax_t size = fs::file_size(options.archive, error);
    if (!error) planner.archiveSize = size;
  }

  ProgressLine line("adding", options.verbosity);
  Options writerOptions;
  writerOptions.level = options.level;
  // The sources' relative paths are taken from the current directory, which stays put: named
  // once, it spares the writer asking the system for it again for every source.
  writerOptions.baseDirectory = fs::current_path(error);
  // Without a line to draw, the writer is not asked for progress (it then skips the counting).
  if (line.Enabled()) {
    writerOptions.progress = [&](const Progress& progress) {
      line.Update(progress.entryIndex, progress.entryCount, progress.bytesDone,
                  progress.bytesTotal);
      return true;
    };
  }

  // What the walk found, for the messages: the names in order and the bytes.
  std::vector<std::string> names;
  uint64_t totalBytes = 0;
  const auto take = [&](Item& item, Source& source) {
    totalBytes += item.size;
    if (options.verbosity == Verbosity::kVerbose) {
      std::printf("  adding: %s\n",
                  Escaped(item.kind == Kind::kDirectory ? item.name + "/" : item.name).c_str());
    }
    source = {item.name, std::move(item.source), item.kind == Kind::kDirectory,
              item.kind == Kind::kLink};
    names.push_back(std::move(item.name));
  };

  Writer writer;
  std::vector<Status> statuses;
  if (line.Enabled()) {
    // The progress line shows totals: the walk ends before the first entry.
    std::vector<Item> items;
    for (Item item; planner.Next(item);)
      items.push_back(std::move(item));
    if (const Status created = writer.Create(options.archive, writerOptions); !created) {
      ReportFailure(options.archive, created);
      return kExitArchiveUnreadable;
    }
    std::vector<Source> sources(items.size());
    for (size_t i = 0; i < items.size(); ++i)
      take(items[i], sources[i]);
    statuses = writer.AddAll(sources, options.jobs);
  } else {
    // The walk goes on while the jobs compress what it found. It begins after the writer made its
    // temporary file beside the archive, so the files the writer makes there are left out.
    planner.NoteScratchBefore(options.archive);
    if (const Status created = writer.Create(options.archive, writerOptions); !created) {
      ReportFailure(options.archive, created);
      return kExitArchiveUnreadable;
    }
    statuses = writer.AddAll(
        [&](Source& source) {
          Item item;
          if (!planner.Next(item)) return false;
          take(item, source);
          return true;
        },
        options.jobs);
  }
  int failed = 0;
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (statuses[i]) continue;
    ++failed;
    line.Finish();
    ReportFailure(names[i], statuses[i]);
  }
  line.Finish();
  if (const Status closed = writer.Close(); !closed) {
    ReportFailure(options.archive, closed);
    return kExitArchiveUnreadable;
  }
  if (options.verbosity != Verbosity::kQuiet) {
    std::error_code sizeError;
    const uintmax_t archiveSize = fs::file_size(options.archive, sizeError);
    std::printf("created %s: %llu entries, %llu bytes in, %llu bytes archive\n",
                Escaped(options.archive).c_str(),
                static_cast<unsigned long long>(writer.EntryCount()),
                static_cast<unsigned long long>(totalBytes),
                static_cast<unsigned long long>(sizeError ? 0 : archiveSize));
  }
  return failed > 0 || planner.missing > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
