// quorvex create ARCHIVE PATH...: a new archive from files and folders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/archive_streams.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/name_list.h"
#include "cli/passwords.h"
#include "quorvex/interrupts.h"
#include "quorvex/reader.h"
#include "quorvex/tree_walk.h"
#include "quorvex/writer.h"

namespace quorvex::cli {
namespace {

namespace fs = std::filesystem;

// Turns the words of `quorvex create` into a new archive. Parse fills a CreateOptions and returns
// an exit status only when the run should stop there; RunCreate then obtains the password, checks
// that the target may be replaced, and sets up a TreeWalk that yields sources one by one. The
// writer takes them while the walk is still running or, when a progress line is drawn, after it
// has ended. A list of names kept in the same order as the sources ties each returned status to
// its entry. The archive counts as finished only once Writer::Close succeeds.
constexpr int kBestLevel = 12;

constexpr std::string_view kCreateUsage =
    "Usage: quorvex create [OPTION]... ARCHIVE PATH...\n"
    "Create ARCHIVE from the files and folders PATH (folders recursively). Entry names are the\n"
    "paths as given, with '/' between components; folders get directory entries. ARCHIVE is\n"
    "replaced only once it is complete. ARCHIVE '-' (or a pipe, a socket or a device) gets the\n"
    "archive as a stream, written as it is made; messages then go to standard error.\n"
    "\n"
    "Options:\n"
    "  -m, --method M     compress by M: deflate (the default), store, bzip2, lzma, xz, zstd\n"
    "  -l, --level N      compression level of the method: deflate 0..12 (default 6; 0 stores;\n"
    "                     above 8 slower and smaller still), bzip2 1..9 (default 9), lzma and\n"
    "                     xz 1..9 (default 6), zstd 1..22 (default 3)\n"
    "  -0 .. -9           the same as -l 0 .. -l 9\n"
    "      --best         the same as -l 12: deflate's smallest, every file tried\n"
    "  -r, --recurse      accepted for habit's sake: folders are always added recursively\n"
    "  -x, --exclude GLOB leave out entries whose name or last component matches GLOB\n"
    "                     (repeatable; '*' also matches '/')\n"
    "  -j, --jobs N       compress up to N entries at once, and a large file on up to N\n"
    "                     threads (default and 0: one per core); the archive is the same\n"
    "      --single-stream deflate every file as one stream by quorvex's own compressor,\n"
    "                     never in chunks (levels above 8 run as 8; level 8 as `zip` does)\n"
    "      --no-recurse   add folders as directory entries only, not their contents\n"
    "      --access-time  record each file's access time too\n"
    "  -L, --dereference  add the files and folders symbolic links point to, not the links\n"
    "  -@, --names-stdin  add the paths named on standard input too, one per line\n"
    "      --null         the names on standard input end with NUL bytes, not newlines\n"
    "      --comment TEXT the archive's comment\n"
    "      --mtime TIME   record no time later than TIME: seconds since 1970, or UTC as\n"
    "                     YYYY-MM-DD[THH:MM:SS[Z]] (default: $SOURCE_DATE_EPOCH, when set)\n"
    "      --reproducible the same tree gives the same bytes anywhere: entries in byte order\n"
    "                     of their names, no owners or access times, permissions 0644/0755\n"
    "      --force        replace ARCHIVE even when it is not a ZIP archive\n"
    "  -e, --encrypt[=SCHEME]  encrypt every file with a password: aes256 (the default), aes192,\n"
    "                     aes128, or zipcrypto (weak: anyone with a little of the content can\n"
    "                     break it; only for tools that read nothing else). The password is asked\n"
    "                     twice on the terminal unless one of the options below gives it\n"
    "      --aes-version N  1 (AE-1: keeps each file's CRC-32) or 2 (AE-2, the default: the\n"
    "                     authentication code alone checks the data)\n"
    "%PASSWORD%"
    "  -q, --quiet        print nothing but errors\n"
    "  -v, --verbose      print one line per entry\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "Each entry records its file's modification time and, on POSIX, its whole mode word (type,\n"
    "permissions, setuid/setgid/sticky) and owner (uid/gid). An entry that deflate does not\n"
    "make smaller is stored. On POSIX a symbolic link, named as PATH or met in a folder, is\n"
    "stored as a link (its target's text), even one that points nowhere; with -L it is followed\n"
    "(\"PATH/\" follows a link to a folder too). Sources that are not regular files (devices,\n"
    "sockets, pipes) are skipped with a warning. An existing ARCHIVE that is not a ZIP archive\n"
    "is not replaced without --force; when nothing can be added, nothing is written.\n"
    "Every tool reads deflate and store. Of the others, 7z and bsdtar read bzip2, lzma, xz\n"
    "and zstd, Python's zipfile bzip2 and lzma, Info-ZIP's unzip bzip2 only.\n"
    "Exit status: 0 all good, 1 some entries failed (or none could be added), 2 usage error, 3\n"
    "the archive cannot be written (or ARCHIVE is not a ZIP archive).\n";

// The longest archive comment the end record can carry.
constexpr size_t kLongestComment = 0xFFFF;

// Seconds since 1970 as digits only.
std::optional<std::chrono::system_clock::time_point> ParseEpochSeconds(std::string_view text) {
  const std::optional<long> seconds = ParseNumber(text, 0, std::numeric_limits<long>::max());
  if (!seconds) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
}

// A --mtime value: seconds since 1970, or a UTC date "YYYY-MM-DD", optionally with a time
// "THH:MM:SS" and a closing "Z".
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text) {
  // Plain seconds are tried first, so a date written without dashes, such as 20240102, is taken as
  // a count of seconds and not as a day.
  if (auto seconds = ParseEpochSeconds(text)) return seconds;
  // With the closing Z gone, the two accepted forms have fixed lengths, 10 and 19, and the fields
  // below sit at fixed offsets. 2024-05-06T07:08:09Z is 20 characters long and becomes 19.
  if (text.ends_with('Z') && text.size() > 10) text.remove_suffix(1);
  // Reads `length` characters from `at` as a number within low..high, or gives none when the text
  // is too short or the number falls outside. The bound is checked before substr, which throws
  // when the start lies past the end.
  const auto field = [&](size_t at, size_t length, long low, long high) {
    return at + length <= text.size() ? ParseNumber(text.substr(at, length), low, high)
                                      : std::nullopt;
  };
  const bool dateOnly = text.size() == 10, withTime = text.size() == 19 && text[10] == 'T';
  // The length test comes first and ends the condition early, so text[4] and text[7] are read only
  // from a text of 10 or 19 characters.
  if ((!dateOnly && !withTime) || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = field(0, 4, 1970, 9999), month = field(5, 2, 1, 12), day = field(8, 2, 1, 31);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // The field ranges give every month 31 days, and the calendar check catches the rest. 2023-02-29
  // passes as 2023, 2 and 29 but is no real date, while 2024-02-29 is.
  if (!date.ok()) return std::nullopt;
  std::chrono::seconds timeOfDay{0};
  if (withTime) {
    if (text[13] != ':' || text[16] != ':') return std::nullopt;
    const auto hour = field(11, 2, 0, 23), minute = field(14, 2, 0, 59),
               second = field(17, 2, 0, 59);
    if (!hour || !minute || !second) return std::nullopt;
    timeOfDay =
        std::chrono::hours(*hour) + std::chrono::minutes(*minute) + std::chrono::seconds(*second);
  }
  // sys_days counts whole days since 1970 in UTC, with no time zone applied: 1970-01-02T01:00:00
  // becomes 86,400 + 3,600 = 90,000 seconds.
  return std::chrono::system_clock::time_point(std::chrono::sys_days(date).time_since_epoch() +
                                               timeOfDay);
}

// "-0".."-9" and "-r", alone or run together ("-r9").
bool IsLevelOrRecurseCluster(std::string_view word) {
  // The size test leaves out a lone '-', which names standard output as the archive. The search
  // starts after the first dash, so long options fail on their second dash and '-l9' fails on the
  // 'l'.
  return word.size() > 1 && word[0] == '-' &&
         word.find_first_not_of("r0123456789", 1) == std::string_view::npos;
}

// What the command line asked for, with the defaults that hold when an option is absent. Parse
// fills it and settles the values that depend on one another; RunCreate then copies them into the
// options of the walk and the writer.
struct CreateOptions {
  std::string archive;
  std::vector<std::string> paths;
  std::vector<std::string> excludes;
  int level = Options{}.level;
  // Holds the level from any of the level options while the words are read, whatever the method.
  // After Parse it is set only for a method other than deflate, whose level has moved to `level`
  // by then.
  std::optional<int> methodLevel;
  Method method = Method::kDeflate;
  // 0 means one job per core; Parse replaces it with CoreCount() before it is used.
  unsigned jobs = 0;
  bool recurse = true;
  bool followLinks = false;
  bool accessTime = false;
  bool singleStream = false;
  bool namesFromInput = false;
  bool nullSeparated = false;
  bool reproducible = false;
  bool force = false;
  std::optional<std::string> comment;
  std::optional<std::chrono::system_clock::time_point> latestTime;
  Encryption encryption = Encryption::kNone;
  int aesVersion = 2;
  PasswordSource password;
  Verbosity verbosity = Verbosity::kNormal;
};

// The scheme named after --encrypt=.
std::optional<Encryption> SchemeNamed(std::string_view name) {
  if (name == "aes256") return Encryption::kAes256;
  if (name == "aes192") return Encryption::kAes192;
  if (name == "aes128") return Encryption::kAes128;
  if (name == "zipcrypto") return Encryption::kZipCrypto;
  return std::nullopt;
}

// The method named after --method.
std::optional<Method> MethodNamed(std::string_view name) {
  constexpr std::pair<std::string_view, Method> kNames[] = {
      {"deflate", Method::kDeflate}, {"store", Method::kStore}, {"bzip2", Method::kBzip2},
      {"lzma", Method::kLzma},       {"xz", Method::kXz},       {"zstd", Method::kZstandard}};
  for (const auto& [known, method] : kNames) {
    if (name == known) return method;
  }
  return std::nullopt;
}

// Reads all the words first and checks afterwards what depends on several options, so that `-l`
// may stand before or after `-m`. Returns none when the command should go on, or the exit status
// to end with.
std::optional<int> Parse(std::span<char* const> words, CreateOptions& options) {
  CommandWords read;
  // Handles the options that belong to create. An empty answer means the word was dealt with;
  // {true, status} ends the parsing with that status. An option that holds one value overwrites
  // it, so the last one given wins, while --exclude adds to a list.
  const auto own = [&](std::string_view word, Arguments& arguments) -> OptionAnswer {
    if (word == "--no-recurse") {
      options.recurse = false;
    } else if (word == "--recurse") {
      options.recurse = true;
    } else if (word == "--symlinks") {
      options.followLinks = false;  // the default; kept for scripts that ask for it
    } else if (word == "--best") {
      options.methodLevel = kBestLevel;
    } else if (word == "--single-stream") {
      options.singleStream = true;
    } else if (word == "-@" || word == "--names-stdin") {
      options.namesFromInput = true;
    } else if (word == "--null") {
      options.nullSeparated = true;
    } else if (word == "-L" || word == "--dereference") {
      options.followLinks = true;
    } else if (word == "--reproducible") {
      options.reproducible = true;
    } else if (word == "--force") {
      options.force = true;
    } else if (MatchesValueOption(word, "", "--comment")) {
      const auto value = arguments.Value(word, "", "--comment");
      if (!value) return {true, UsageError("create", "--comment needs a text")};
      if (value->size() > kLongestComment) {
        return {true, UsageError("create", "the comment is longer than 65,535 bytes")};
      }
      options.comment.emplace(*value);
    } else if (MatchesValueOption(word, "", "--mtime")) {
      const auto value = arguments.Value(word, "", "--mtime");
      options.latestTime = value ? ParseTime(*value) : std::nullopt;
      if (!options.latestTime) {
        return {true, UsageError("create",
                                 "--mtime needs seconds since 1970 or "
                                 "YYYY-MM-DD[THH:MM:SS[Z]]")};
      }
    } else if (word == "--access-time") {
      options.accessTime = true;
    } else if (word == "-e" || word == "--encrypt") {
      // A scheme can only be attached with '='. In `-e aes128` this branch does not consume the
      // next word, which is then read on its own.
      options.encryption = Encryption::kAes256;
    } else if (word.starts_with("--encrypt=")) {
      const std::optional<Encryption> scheme = SchemeNamed(word.substr(word.find('=') + 1));
      if (!scheme) {
        return {true, UsageError("create", "--encrypt takes aes256, aes192, aes128 or zipcrypto")};
      }
      options.encryption = *scheme;
    } else if (MatchesValueOption(word, "", "--aes-version")) {
      const auto value = arguments.Value(word, "", "--aes-version");
      const auto version = value ? ParseNumber(*value, 1, 2) : std::nullopt;
      if (!version) return {true, UsageError("create", "the AES version must be 1 or 2")};
      options.aesVersion = static_cast<int>(*version);
    } else if (MatchesValueOption(word, "-l", "--level")) {
      const auto value = arguments.Value(word, "-l", "--level");
      // 22 is the highest level of the methods on offer, zstd's. A later word may still change the
      // method, so deflate's tighter limit waits until all words are read.
      const auto level = value ? ParseNumber(*value, 0, 22) : std::nullopt;
      if (!level) return {true, UsageError("create", "the level must be a number")};
      options.methodLevel = static_cast<int>(*level);
    } else if (MatchesValueOption(word, "-m", "--method")) {
      const auto value = arguments.Value(word, "-m", "--method");
      const auto method = value ? MethodNamed(*value) : std::nullopt;
      if (!method) {
        return {true,
                UsageError("create", "the method must be deflate, store, bzip2, lzma, xz or zstd")};
      }
      options.method = *method;
    } else if (MatchesValueOption(word, "-j", "--jobs")) {
      return ReadJobs("create", word, arguments, options.jobs);
    } else if (IsLevelOrRecurseCluster(word)) {
      // As other archivers take them: "-9", "-r", "-r9". Folders are always recursed into, so
      // "-r" changes nothing; the last digit is the level.
      for (const char c : word.substr(1))
        if (c != 'r') options.methodLevel = c - '0';
    } else if (MatchesValueOption(word, "-x", "--exclude")) {
      const auto value = arguments.Value(word, "-x", "--exclude");
      if (!value) return {true, UsageError("create", "--exclude needs a pattern")};
      options.excludes.emplace_back(*value);
    } else {
      return ReadPasswordOption("create", word, arguments, options.password);
    }
    return {};
  };
  if (const std::optional<int> exit =
          ReadCommandWords(words, "create", WithPasswordHelp(kCreateUsage), read, own)) {
    return exit;
  }
  const std::vector<std::string>& operands = read.operands;
  options.verbosity = read.verbosity;
  if (operands.empty()) return UsageError("create", "missing archive name");
  if (operands.size() == 1 && !options.namesFromInput) {
    return UsageError("create", "nothing to add");
  }
  // Deflate's levels are the writer's own 0..12; another method's are its library's, which the
  // writer checks.
  if (options.method == Method::kDeflate && options.methodLevel) {
    // `-l 15 -m zstd` skips this block and keeps methodLevel at 15, but `-l 15` alone is over
    // deflate's 12 and is refused. `-l 9` alone ends as level 9 with methodLevel empty.
    if (*options.methodLevel > kBestLevel) {
      return UsageError("create", "the level must be a number from 0 to 12");
    }
    options.level = *options.methodLevel;
    options.methodLevel.reset();
  }
  options.archive = operands.front();
  options.paths.assign(operands.begin() + 1, operands.end());
  if (options.namesFromInput) {
    // Paths from the command line come first, those from standard input after them. Standard input
    // is read only once the operand count and the level have passed, so an error there does not
    // wait for input.
    for (std::string& name : ReadNamesFromStandardInput(options.nullSeparated))
      options.paths.push_back(std::move(name));
    if (options.paths.empty()) return UsageError("create", "nothing to add");
  }
  if (options.jobs == 0) options.jobs = CoreCount();
  // The convention of reproducible builds: an epoch in the environment stands for --mtime.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
      epoch != nullptr && !options.latestTime) {
    // --mtime wins: when it was given the variable is not even parsed, so a malformed value there
    // matters only without --mtime.
    options.latestTime = ParseEpochSeconds(epoch);
    if (!options.latestTime) {
      return UsageError("create", "SOURCE_DATE_EPOCH must be a number of seconds since 1970");
    }
  }
  // Going on would write an archive that is not encrypted for a user who gave a password and
  // expects that it is.
  if (options.password.Chosen() && options.encryption == Encryption::kNone) {
    return UsageError("create", "a password is given but no --encrypt");
  }
  return std::nullopt;
}

// Whether an existing file at the archive's path may be replaced: nothing there, an empty file,
// or a ZIP archive. Anything else is someone's file that a slip of the command line would lose.
bool MayReplace(const std::string& archive) {
  // A status that cannot be read at all counts as not existing and yields true. Folders, pipes and
  // devices pass here as well, since this check is only about the content of regular files.
  std::error_code error;
  const fs::file_status status = fs::status(archive, error);
  if (!fs::exists(status) || !fs::is_regular_file(status)) return true;  // the writer refuses
  // On failure file_size gives the largest uintmax_t, not 0, so a failure falls through to the
  // Reader, which decides by trying to open the file as an archive.
  if (fs::file_size(archive, error) == 0 && !error) return true;
  Reader reader;
  return static_cast<bool>(reader.Open(archive));
}

}  // namespace

int RunCreate(std::span<char* const> words) {
  CreateOptions options;
  if (const std::optional<int> exit = Parse(words, options)) return *exit;
  std::optional<Password> password;
  if (options.encryption != Encryption::kNone) {
    password = ObtainPassword("create", options.password, true, true);
    if (!password) return kExitUsage;
  }
  RemoveUnfinishedFilesOnInterrupt();
  if (!options.force && !MayReplace(options.archive)) {
    std::fprintf(stderr, "quorvex create: %s is not a ZIP archive; use --force to replace it\n",
                 Escaped(options.archive).c_str());
    return kExitArchiveUnreadable;
  }

  // Made before the writer is created: the walk tells the files of the writer's shape that were
  // beside the archive already from those the writer makes while the walk goes on.
  int missing = 0;  // paths that name nothing, links followed to nothing: failures
  WalkOptions walkOptions;
  walkOptions.excludes = options.excludes;
  walkOptions.recurse = options.recurse;
  walkOptions.followLinks = options.followLinks;
  walkOptions.nameOrder = options.reproducible;
  walkOptions.archive = options.archive;
  // A source that names nothing is an error; one of a kind that is skipped is a warning, which
  // -q leaves unsaid.
  walkOptions.notice = [&missing, &options](const WalkNotice& notice) {
    const std::string name = Escaped(notice.name);
    if (notice.problem == WalkProblem::kNotFound || notice.problem == WalkProblem::kLinkToNothing) {
      ++missing;
      std::fprintf(stderr, "quorvex create: %s: %.*s\n", name.c_str(),
                   static_cast<int>(notice.why.size()), notice.why.data());
    } else if (options.verbosity != Verbosity::kQuiet) {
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
  writerOptions.method = options.method;
  // 0 when no level was given, and for deflate, whose level Parse has moved to `level`.
  writerOptions.methodLevel = options.methodLevel.value_or(0);
  // What the archive records of each source: the whole of it, as other Unix tools write it.
  writerOptions.unixModes = true;
  writerOptions.owners = !options.reproducible;
  writerOptions.storeIncompressible = true;
  // Merely reading a file can change its access time, so --reproducible drops these times even
  // when --access-time is given.
  writerOptions.accessTimes = options.accessTime && !options.reproducible;
  writerOptions.normalisePermissions = options.reproducible;
  writerOptions.latestTime = options.latestTime;
  writerOptions.jobs = options.jobs;
  writerOptions.singleStream = options.singleStream;
  writerOptions.encryption = options.encryption;
  writerOptions.aesVersion = options.aesVersion;
  if (password) writerOptions.password = std::move(*password);
  // The sources' relative paths are taken from the current directory, which stays put: named
  // once, it spares the writer asking the system for it again for every source.
  std::error_code error;
  writerOptions.baseDirectory = fs::current_path(error);
  // Without a line to draw, the writer is not asked for progress (it then skips the counting).
  if (line.Enabled()) {
    writerOptions.progress = [&](const Progress& progress) {
      line.Update(progress.entryIndex, progress.entryCount, progress.bytesDone, progress.bytesTotal,
                  progress.entryName);
      return true;
    };
  }

  // An archive on standard output leaves it to the archive alone.
  std::shared_ptr<StreamTarget> stream;
  // After this block a null stream means an ordinary file. The choice of Create, of where messages
  // go and of how the final size is found all hang on that.
  if (IsStreamTarget(options.archive)) {
    stream = StreamTarget::Open(options.archive);
    if (!stream) {
      ReportFailure(options.archive,
                    Status(Result::kNoFile, "cannot open it for writing (or it is a terminal)"));
      return kExitArchiveUnreadable;
    }
  }
  // Only an archive on standard output pushes the messages to standard error. With a pipe or
  // device named by its path they stay on standard output.
  std::FILE* const messages = stream && stream->IsStandardOutput() ? stderr : stdout;

  // What the walk found, for the messages: the names in order and the bytes.
  NameList names;
  uint64_t totalBytes = 0;
  // Called once per source, in the order the writer gets them, in both branches below. Statuses
  // are matched to names by position, so a source must not reach the writer without passing here.
  const auto take = [&](const Source& source, uint64_t size) {
    totalBytes += size;
    if (options.verbosity == Verbosity::kVerbose) {
      std::fprintf(messages, "  adding: %s\n",
                   Escaped(source.directory ? source.name + "/" : source.name).c_str());
    }
    names.Add(source.name);
  };

  Writer writer;
  // A function because both branches create the archive, but at different times: after the walk
  // with a progress line, before it without. The comment is set only if the creation worked.
  // Either failure is reported here, so the caller only has to return.
  const auto create = [&] {
    Status created = stream ? writer.Create(stream, writerOptions)
                            : writer.Create(options.archive, writerOptions);
    if (created && options.comment) created = writer.SetComment(*options.comment);
    if (!created) ReportFailure(options.archive, created);
    return static_cast<bool>(created);
  };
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
    if (!create()) return kExitArchiveUnreadable;
    for (size_t i = 0; i < sources.size(); ++i)
      take(sources[i], sizes[i]);
    statuses = writer.AddAll(sources, options.jobs);
  } else {
    // The walk goes on while the jobs compress what it found; it leaves out the files the writer
    // makes beside the archive meanwhile.
    if (!create()) return kExitArchiveUnreadable;
    // Only the closing message counts the bytes: quiet, the walk is not asked for sizes.
    const bool sized = options.verbosity != Verbosity::kQuiet;
    // The writer pulls its sources through this function, and false tells it that there are no
    // more. `take` notes each source here, before the writer has it.
    statuses = writer.AddAll(
        [&](Source& source) {
          uint64_t size = 0;
          if (!walk.Next(source, sized ? &size : nullptr)) return false;
          take(source, size);
          return true;
        },
        options.jobs);
  }
  int failed = 0;
  NameList::Cursor name(names);
  for (size_t i = 0; i < statuses.size(); ++i) {
    // The cursor has to advance for successes too, or the names would shift against the statuses.
    // With ok, failed, ok, the second Next gives the name that belongs to the failure.
    const std::string_view shown = name.Next();
    if (statuses[i]) continue;
    ++failed;
    line.Finish();
    ReportFailure(shown, statuses[i]);
  }
  line.Finish();
  // An archive of nothing would replace what was there with nothing: the writer is dropped, and
  // whatever was at the path stays.
  if (writer.EntryCount() == 0) {
    std::fprintf(stderr, "quorvex create: nothing was added; %s was not written\n",
                 Escaped(options.archive).c_str());
    return kExitSomeFailed;
  }
  // Failed entries do not keep the archive from being completed with the others. A failed Close
  // does mean that there is no usable result, and its status 3 takes precedence over the 1 for
  // failed entries.
  if (const Status closed = writer.Close(); !closed) {
    ReportFailure(options.archive, closed);
    return kExitArchiveUnreadable;
  }
  if (options.verbosity != Verbosity::kQuiet) {
    std::error_code sizeError;
    // Measured after Close, when the archive is complete. If file_size fails, its huge return
    // value is replaced by 0 in the message; with a stream, sizeError simply stays clear.
    const uintmax_t archiveSize =
        stream ? stream->Written() : fs::file_size(options.archive, sizeError);
    std::fprintf(messages, "created %s: %s, %s in, %s archive\n", Escaped(options.archive).c_str(),
                 Counted(writer.EntryCount(), "entry", "entries").c_str(),
                 Counted(totalBytes, "byte", "bytes").c_str(),
                 Counted(sizeError ? 0 : archiveSize, "byte", "bytes").c_str());
  }
  return failed > 0 || missing > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace quorvex::cli
