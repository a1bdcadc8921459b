// quorvex create ARCHIVE PATH...: a new archive from files and folders.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "quorvex/interrupts.h"
#include "quorvex/tree_walk.h"
#include "quorvex/writer.h"

namespace quorvex::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCreateUsage =
    "Usage: quorvex create [OPTION]... ARCHIVE PATH...\n"
    "Create ARCHIVE from the files and folders PATH (folders recursively). Entry names are the\n"
    "paths as given, with '/' between components; folders get directory entries. ARCHIVE is\n"
    "replaced only once it is complete. ARCHIVE '-' (or a pipe, a socket or a device) gets the\n"
    "archive as a stream, written as it is made; messages then go to standard error.\n"
    "\n"
    "Options:\n"
    "  -l, --level N      compression level 0..8 (default 8; 0 stores)\n"
    "  -x, --exclude GLOB leave out entries whose name or last component matches GLOB\n"
    "                     (repeatable; '*' also matches '/')\n"
    "  -j, --jobs N       compress up to N entries at once (default: the number of cores)\n"
    "      --no-recurse   add folders as directory entries only, not their contents\n"
    "      --symlinks     store symbolic links as links (default: the files they point to)\n"
    "  -@, --names-stdin  add the paths named on standard input too, one per line\n"
    "      --null         the names on standard input end with NUL bytes, not newlines\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print one line per entry\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "Each entry records its file's modification time and, on POSIX, its whole mode word (type,\n"
    "permissions, setuid/setgid/sticky) and owner (uid/gid). An entry that deflate does not\n"
    "make smaller is stored. Sources that are not regular files (devices, sockets, pipes) are\n"
    "skipped with a warning.\n"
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
  bool accessTime = false;
  bool namesFromInput = false;
  bool nullSeparated = false;
  Verbosity verbosity = Verbosity::kNormal;
};

std::optional<int> Parse(std::span<char* const> words, CreateOptions& options) {
  CommandWords read;
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (word == "--no-recurse") {
      options.recurse = false;
    } else if (word == "--symlinks") {
      options.symlinks = true;
    } else if (word == "-@" || word == "--names-stdin") {
      options.namesFromInput = true;
    } else if (word == "--null") {
      options.nullSeparated = true;
    } else if (word == "--access-time") {
      options.accessTime = true;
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
  if (operands.size() == 1 && !options.namesFromInput) {
    return UsageError("create", "nothing to add");
  }
  options.archive = operands.front();
  options.paths.assign(operands.begin() + 1, operands.end());
  if (options.namesFromInput) {
    for (std::string& name : ReadNamesFromStandardInput(options.nullSeparated))
      options.paths.push_back(std::move(name));
    if (options.paths.empty()) return UsageError("create", "nothing to add");
  }
  if (options.jobs == 0) options.jobs = CoreCount();
  return std::nullopt;
}

}  // namespace

int RunCreate(std::span<char* const> words) {
  CreateOptions options;
  if (const std::optional<int> exit = Parse(words, options)) return *exit;
  RemoveUnfinishedFilesOnInterrupt();

  // Made before the writer is created: the walk tells the files of the writer's shape that were
  // beside the archive already from those the writer makes while the walk goes on.
  int missing = 0;  // paths that name nothing: failures, unlike the skipped kinds
  WalkOptions walkOptions;
  walkOptions.excludes = options.excludes;
  walkOptions.recurse = options.recurse;
  walkOptions.symlinks = options.symlinks;
  walkOptions.archive = options.archive;
  walkOptions.notice = [&missing](const WalkNotice& notice) {
    const std::string name = Escaped(notice.name);
    if (notice.problem == WalkProblem::kNotFound) {
      ++missing;
      std::fprintf(stderr, "quorvex create: %s: not found\n", name.c_str());
    } else {
      std::fprintf(stderr, "quorvex create: skipping %s: %.*s\n", name.c_str(),
                   static_cast<int>(notice.why.size()), notice.why.data());
    }
  };
  TreeWalk walk(std::move(walkOptions));
  for (const std::string& path : options.paths)
    walk.Add(path);

  ProgressLine line("adding", options.verbosity);
  Options writerOptions;
  writerOptions.level = options.level;
  // What the archive records of each source: the whole of it, as other Unix tools write it.
  writerOptions.unixModes = true;
  writerOptions.owners = true;
  writerOptions.storeIncompressible = true;
  writerOptions.accessTimes = options.accessTime;
  // The sources' relative paths are taken from the current directory, which stays put: named
  // once, it spares the writer asking the system for it again for every source.
  std::error_code error;
  writerOptions.baseDirectory = fs::current_path(error);
  // Without a line to draw, the writer is not asked for progress (it then skips the counting).
  if (line.Enabled()) {
    writerOptions.progress = [&](const Progress& progress) {
      line.Update(progress.entryIndex, progress.entryCount, progress.bytesDone,
                  progress.bytesTotal);
      return true;
    };
  }

  // An archive on standard output leaves it to the archive alone.
  std::shared_ptr<StreamTarget> stream;
  if (IsStreamTarget(options.archive)) {
    stream = StreamTarget::Open(options.archive);
    if (!stream) {
      ReportFailure(options.archive,
                    Status(Result::kNoFile, "cannot open it for writing (or it is a terminal)"));
      return kExitArchiveUnreadable;
    }
  }
  std::FILE* const messages = stream && stream->IsStandardOutput() ? stderr : stdout;
  const auto create = [&](Writer& writer) {
    return stream ? writer.Create(stream, writerOptions)
                  : writer.Create(options.archive, writerOptions);
  };

  // What the walk found, for the messages: the names in order and the bytes.
  std::vector<std::string> names;
  uint64_t totalBytes = 0;
  const auto take = [&](const Source& source, uint64_t size) {
    totalBytes += size;
    if (options.verbosity == Verbosity::kVerbose) {
      std::fprintf(messages, "  adding: %s\n",
                   Escaped(source.directory ? source.name + "/" : source.name).c_str());
    }
    names.push_back(source.name);
  };

  Writer writer;
  std::vector<Status> statuses;
  if (line.Enabled()) {
    // The progress line shows totals: the walk ends before the first entry.
    std::vector<Source> sources;
    std::vector<uint64_t> sizes;
    uint64_t size = 0;
    for (Source source; walk.Next(source, &size);) {
      sources.push_back(std::move(source));
      sizes.push_back(size);
    }
    if (const Status created = create(writer); !created) {
      ReportFailure(options.archive, created);
      return kExitArchiveUnreadable;
    }
    for (size_t i = 0; i < sources.size(); ++i)
      take(sources[i], sizes[i]);
    statuses = writer.AddAll(sources, options.jobs);
  } else {
    // The walk goes on while the jobs compress what it found; it leaves out the files the writer
    // makes beside the archive meanwhile.
    if (const Status created = create(writer); !created) {
      ReportFailure(options.archive, created);
      return kExitArchiveUnreadable;
    }
    statuses = writer.AddAll(
        [&](Source& source) {
          uint64_t size = 0;
          if (!walk.Next(source, &size)) return false;
          take(source, size);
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
    const uintmax_t archiveSize =
        stream ? stream->Written() : fs::file_size(options.archive, sizeError);
    std::fprintf(messages, "created %s: %llu entries, %llu bytes in, %llu bytes archive\n",
                 Escaped(options.archive).c_str(),
                 static_cast<unsigned long long>(writer.EntryCount()),
                 static_cast<unsigned long long>(totalBytes),
                 static_cast<unsigned long long>(sizeError ? 0 : archiveSize));
  }
  return failed > 0 || missing > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
