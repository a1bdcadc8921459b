// quorvex create ARCHIVE PATH...: a new archive from files and folders.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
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

struct Planner {
  const CreateOptions& options;
  std::optional<fs::path> archive;  // the target, when it exists already: never added to itself
  std::optional<uintmax_t> archiveSize;  // its size, when known: a file of another size is not it
  std::vector<Item> items;
  std::set<std::string> openDirectories;  // a link loop would come back to one of these
  int warnings = 0;
  int missing = 0;  // paths that name nothing: failures, unlike the skipped kinds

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
        if (!IsTheArchive(path, size)) items.push_back({name, path, Kind::kFile, size});
        return;
      }
      // Gone or changed since the listing: looked at afresh below.
    } else if (listed == fs::file_type::directory) {
      items.push_back({name, path, Kind::kDirectory, 0});
      VisitFolder(path, name, std::move(identity));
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
      items.push_back({name, path, Kind::kLink, 0});
      return;
    }
    if (fs::is_regular_file(status)) {
      const uintmax_t size = fs::file_size(path, error);
      items.push_back({name, path, Kind::kFile, error ? 0 : static_cast<uint64_t>(size)});
      return;
    }
    if (!fs::is_directory(status)) {
      Warn(name, "not a regular file");
      return;
    }
    if (!name.empty()) items.push_back({name, path, Kind::kDirectory, 0});
    // The folder as its canonical path: a link back to a folder above comes back to the same one.
    VisitFolder(path, name, fs::canonical(path, error).string());
  }

  void VisitFolder(const fs::path& path, const std::string& name, std::string identity) {
    if (!options.recurse) return;
    if (!openDirectories.insert(identity).second) {
      Warn(name, "a link back to a folder above it");
      return;
    }
    // What the listing says of each child (no question to the file system for most of them).
    struct Child {
      fs::path name;
      fs::file_type listed = fs::file_type::unknown;
      bool operator<(const Child& other) const { return name < other.name; }
    };
    std::vector<Child> children;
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
      children.push_back({it->path().filename(), kindError ? fs::file_type::unknown : listed});
    }
    if (error) Warn(name, "cannot read the folder");
    std::sort(children.begin(), children.end());
    for (const Child& child : children) {
      const std::string component = child.name.string();
      // A folder that is not a link lies where its parent's canonical path says.
      std::string childIdentity;
      if (child.listed == fs::file_type::directory) {
        childIdentity = (fs::path(identity) / child.name).string();
      }
      Visit(path / child.name, name.empty() ? component : name + "/" + component,
            child.listed == fs::file_type::symlink ? fs::file_type::unknown : child.listed,
            std::move(childIdentity));
    }
    openDirectories.erase(identity);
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

  Planner planner{options, std::nullopt, std::nullopt, {}, {}, 0, 0};
  std::error_code error;
  if (fs::exists(options.archive, error)) {
    planner.archive = fs::path(options.archive);
    const uintmax_t size = fs::file_size(options.archive, error);
    if (!error) planner.archiveSize = size;
  }
  for (const std::string& path : options.paths)
    planner.Visit(path, NameOf(path));
  // A name given twice (the same path named twice) is added once. One walk gives every name once.
  std::vector<Item>& items = planner.items;
  if (options.paths.size() > 1) {
    std::set<std::string> seen;
    std::erase_if(items, [&](const Item& item) { return !seen.insert(item.name).second; });
  }

  uint64_t totalBytes = 0;
  std::vector<Source> sources;
  sources.reserve(items.size());
  for (Item& item : items) {
    totalBytes += item.size;
    // The path moves: only the name is needed again (in messages).
    sources.push_back({item.name, std::move(item.source), item.kind == Kind::kDirectory,
                       item.kind == Kind::kLink});
  }
  ProgressLine line("adding", options.verbosity);
  Options writerOptions;
  writerOptions.level = options.level;
  // Without a line to draw, the writer is not asked for progress (it then skips the counting).
  if (line.Enabled()) {
    writerOptions.progress = [&](const Progress& progress) {
      line.Update(progress.entryIndex, progress.entryCount, progress.bytesDone,
                  progress.bytesTotal);
      return true;
    };
  }

  Writer writer;
  if (const Status created = writer.Create(options.archive, writerOptions); !created) {
    ReportFailure(options.archive, created);
    return kExitArchiveUnreadable;
  }
  if (options.verbosity == Verbosity::kVerbose) {
    for (const Item& item : items)
      std::printf("  adding: %s\n",
                  Escaped(item.kind == Kind::kDirectory ? item.name + "/" : item.name).c_str());
  }
  const std::vector<Status> statuses = writer.AddAll(sources, options.jobs);
  int failed = 0;
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (statuses[i]) continue;
    ++failed;
    line.Finish();
    ReportFailure(items[i].name, statuses[i]);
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
