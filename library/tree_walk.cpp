// The walk of files and folders into entries: one folder listed at a time, its children sorted,
// each child's kind taken from the listing where it gives one (so a tree of plain files and
// folders costs one size question per file and nothing else).
#include "quorvex/tree_walk.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "library/conversions.h"
#include "library/folder_walk.h"
#include "platform/file.h"
#include "platform/temporary_name.h"

namespace quorvex {

namespace fs = std::filesystem;

namespace library {
namespace {

// The entry name of a path: its components with '/', without a root, "." or "..".
std::string NameOf(const fs::path& path) {
  std::string name;
  for (const fs::path& part : path.lexically_normal().relative_path()) {
    const std::string component = Utf8Path(part);
    if (component.empty() || component == "." || component == "..") continue;
    if (!name.empty()) name += '/';
    name += component;
  }
  return name;
}

}  // namespace

// Windows keeps no Unix mode word to store a link with: there links are always followed.
FolderWalk::FolderWalk(WalkOptions walkOptions)
    : options_(std::move(walkOptions)),
      storeLinks_(!options_.followLinks && platform::kUnixFileModes) {
  if (options_.archive.empty()) return;
  std::error_code error;
  if (fs::exists(options_.archive, error)) {
    archive_ = options_.archive;
    const uintmax_t size = fs::file_size(options_.archive, error);
    if (!error) archiveSize_ = size;
    archiveName_ = options_.archive.filename().native();
    const uintmax_t names = fs::hard_link_count(options_.archive, error);
    archiveHasOtherNames_ = error || names != 1;
  }
  const fs::path absolute = fs::absolute(options_.archive, error);
  if (error) return;
  scratchFolder_ = absolute.parent_path();
  scratchTarget_ = absolute.filename().native();
  for (fs::directory_iterator it(*scratchFolder_, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path component = it->path().filename();
    if (IsScratchName(component)) scratchBefore_.insert(component.native());
  }
}

void FolderWalk::Add(std::string name, fs::path path) {
  while (!name.empty() && name.back() == '/')
    name.pop_back();
  roots_.push_back({std::move(name), std::move(path)});
}

void FolderWalk::LeaveOutScratch(const fs::path& path) {
  scratchBefore_.erase(path.filename().native());
}

bool FolderWalk::Next(Source& source, uint64_t* size) {
  if (!options_.nameOrder) return NextInWalkOrder(source, size);
  if (!ordered_) {
    ordered_.emplace();
    for (Planned planned; NextInWalkOrder(planned.source, &planned.size);)
      ordered_->push_back(std::move(planned));
    // The names as stored: a directory's with its '/', compared byte by byte.
    const auto stored = [](const Source& s) { return s.directory ? s.name + '/' : s.name; };
    std::sort(ordered_->begin(), ordered_->end(), [&](const Planned& a, const Planned& b) {
      return stored(a.source) < stored(b.source);
    });
  }
  if (ordered_->empty()) return false;
  HandOut(ordered_->front(), source, size);
  ordered_->pop_front();
  return true;
}

bool FolderWalk::NextInWalkOrder(Source& source, uint64_t* size) {
  for (;;) {
    if (!found_.empty()) {
      Planned& planned = found_.front();
      // A name given twice (the same path named twice) is planned once; one root's walk gives
      // every name once, so a single root needs no record of them.
      if (roots_.size() > 1 && !names_.insert(planned.source.name).second) {
        found_.pop_front();
        continue;
      }
      HandOut(planned, source, size);
      found_.pop_front();
      return true;
    }
    if (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next == top.children.size()) {
        openFolders_.erase(top.identity.native());
        frames_.pop_back();
        continue;
      }
      const Child& child = top.children[top.next++];
      const std::string component = Utf8Path(child.name);
      // A folder that is not a link lies where its parent's canonical path says.
      fs::path childIdentity;
      if (child.listed == fs::file_type::directory) childIdentity = top.identity / child.name;
      // Copies: visiting a folder opens a frame, and `top` moves.
      const fs::path path = top.path / child.name;
      const std::string name = top.name.empty() ? component : top.name + "/" + component;
      const fs::file_type listed =
          child.listed == fs::file_type::symlink ? fs::file_type::unknown : child.listed;
      if (!IsScratch(top.path, child.name)) Visit(path, name, listed, std::move(childIdentity));
      continue;
    }
    if (nextRoot_ == roots_.size()) return false;
    const Root& root = roots_[nextRoot_++];
    Visit(root.path, root.name);
  }
}

// Hands out a planned entry, asking for its size only when it is wanted and not known.
void FolderWalk::HandOut(Planned& planned, Source& source, uint64_t* size) {
  if (size != nullptr && !planned.sized) {
    std::error_code error;
    const uintmax_t bytes = fs::file_size(planned.source.path, error);
    planned.size = error ? 0 : static_cast<uint64_t>(bytes);
  }
  if (size != nullptr) *size = planned.size;
  source = std::move(planned.source);
}

// A name the writer gives its scratch files beside the archive (compared as the system spells
// names, so no conversion can fail or merge two names).
bool FolderWalk::IsScratchName(const fs::path& component) const {
  using View = std::basic_string_view<fs::path::value_type>;
  return platform::IsTemporaryNameBeside(View(component.native()), View(scratchTarget_));
}

// A file the writer made in `folder` after the walk was made.
bool FolderWalk::IsScratch(const fs::path& folder, const fs::path& component) const {
  if (!scratchFolder_ || !IsScratchName(component) || scratchBefore_.contains(component.native())) {
    return false;
  }
  std::error_code error;
  return fs::equivalent(folder, *scratchFolder_, error);
}

bool FolderWalk::Excluded(const std::string& name) const {
  const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
  return std::any_of(
      options_.excludes.begin(), options_.excludes.end(),
      [&](const std::string& glob) { return MatchesGlob(glob, name) || MatchesGlob(glob, last); });
}

// Could a listed file of this name be the archive? Only when it has the archive's name, or the
// archive has more names than one.
bool FolderWalk::MayBeTheArchive(const fs::path& component) const {
  return archive_ && (archiveHasOtherNames_ || component.native() == archiveName_);
}

bool FolderWalk::IsTheArchive(const fs::path& path, std::optional<uintmax_t> size) const {
  if (!archive_ || (size && archiveSize_ && *size != *archiveSize_)) return false;
  std::error_code error;
  return fs::equivalent(path, *archive_, error);
}

void FolderWalk::Notify(WalkProblem problem, const std::string& name, std::string_view why) const {
  if (options_.notice) options_.notice(WalkNotice{problem, name, why});
}

// A path met as a root or in a folder's listing. `listed` is the kind the listing gave, when it
// is a regular file or a folder that is not a link (then no more questions need asking);
// `identity` the canonical path of a folder reached without a link.
void FolderWalk::Visit(const fs::path& path, const std::string& name, fs::file_type listed,
                       fs::path identity) {
  if (Excluded(name)) return;
  std::error_code error;
  if (listed == fs::file_type::regular && !MayBeTheArchive(path.filename())) {
    // The listing says enough: the size is asked only if Next is asked for it.
    found_.push_back({{name, path, false, false}, 0, false});
    return;
  }
  if (listed == fs::file_type::regular) {
    const uintmax_t size = fs::file_size(path, error);
    if (!error) {
      if (!IsTheArchive(path, size)) found_.push_back({{name, path, false, false}, size});
      return;
    }
    // Gone or changed since the listing: looked at afresh below.
  } else if (listed == fs::file_type::directory) {
    found_.push_back({{name, path, true, false}, 0});
    OpenFolder(path, name, std::move(identity));
    return;
  }
  const fs::file_status status =
      storeLinks_ ? fs::symlink_status(path, error) : fs::status(path, error);
  if (!fs::exists(status)) {
    std::error_code linkError;
    if (fs::is_symlink(fs::symlink_status(path, linkError))) {
      Notify(WalkProblem::kLinkToNothing, name, "a link to nothing");
    } else {
      Notify(WalkProblem::kNotFound, name, "not found");
    }
    return;
  }
  // A stored link is its target's text, whatever it points at (the archive too).
  if (fs::is_symlink(status)) {
    found_.push_back({{name, path, false, true}, 0});
    return;
  }
  if (IsTheArchive(path, std::nullopt)) return;
  if (fs::is_regular_file(status)) {
    const uintmax_t size = fs::file_size(path, error);
    found_.push_back({{name, path, false, false}, error ? 0 : static_cast<uint64_t>(size)});
    return;
  }
  if (!fs::is_directory(status)) {
    Notify(WalkProblem::kNotRegularFile, name, "not a regular file");
    return;
  }
  if (!name.empty()) found_.push_back({{name, path, true, false}, 0});
  // The folder as its canonical path: a link back to a folder above comes back to the same one.
  OpenFolder(path, name, fs::canonical(path, error));
}

// Lists a folder whose contents come next in the walk.
void FolderWalk::OpenFolder(const fs::path& path, const std::string& name, fs::path identity) {
  if (!options_.recurse) return;
  if (!openFolders_.insert(identity.native()).second) {
    Notify(WalkProblem::kLinkLoop, name, "a link back to a folder above it");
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
    frame.children.push_back({it->path().filename(), kindError ? fs::file_type::unknown : listed});
  }
  if (error) Notify(WalkProblem::kUnreadableFolder, name, "cannot read the folder");
  // One component each: comparing the spelled names is comparing the paths.
  std::sort(frame.children.begin(), frame.children.end(),
            [](const Child& a, const Child& b) { return a.name.native() < b.name.native(); });
  frames_.push_back(std::move(frame));
}

}  // namespace library

struct TreeWalk::State {
  explicit State(WalkOptions options) : walk(std::move(options)) {}
  library::FolderWalk walk;
};

TreeWalk::TreeWalk(WalkOptions options) : state_(std::make_unique<State>(std::move(options))) {}
TreeWalk::~TreeWalk() = default;
TreeWalk::TreeWalk(TreeWalk&&) noexcept = default;
TreeWalk& TreeWalk::operator=(TreeWalk&&) noexcept = default;

// A walk moved from has no state: it takes no paths and has no entries.
void TreeWalk::Add(const fs::path& path) {
  if (state_) state_->walk.Add(library::NameOf(path), path);
}

void TreeWalk::Add(std::string_view name, const fs::path& path) {
  if (state_) state_->walk.Add(std::string(name), path);
}

bool TreeWalk::Next(Source& source, uint64_t* size) {
  return state_ && state_->walk.Next(source, size);
}

namespace {

// Matches a bracket expression ("[abc]", "[a-z]", "[!0-9]") at the start of `pattern` against
// `c`; sets `length` to the expression's length, 0 when it is not closed (then '[' is literal).
bool MatchesBracket(std::string_view pattern, char c, size_t& length) {
  size_t i = 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool matched = false;
  for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      matched = matched || (pattern[i] <= c && c <= pattern[i + 2]);
      i += 3;
    } else {
      matched = matched || pattern[i] == c;
      ++i;
    }
  }
  if (i >= pattern.size()) {
    length = 0;
    return false;
  }
  length = i + 1;
  return matched != negated;
}

}  // namespace

bool MatchesGlob(std::string_view pattern, std::string_view name) {
  // Iterative matching with one backtracking point: the last '*' and where it began to match.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    size_t length = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '[') {
      if (MatchesBracket(pattern.substr(p), name[n], length)) {
        p += length;
        ++n;
        continue;
      }
      if (length == 0 && name[n] == '[') {  // an unclosed '[' is itself
        ++p;
        ++n;
        continue;
      }
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
      continue;
    }
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace quorvex
