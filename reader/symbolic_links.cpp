/*
 * Judges by text alone, without touching the file system, whether a link's target stays inside the
 * extraction folder. UnsafeLinkReason walks the target one component at a time, keeping the folder
 * reached so far and a queue of what is still to resolve; a component that lands on another link
 * entry puts that link's target at the front of the queue. The lookups work only if the keys of
 * `links` have the form LandingKey gives.
 */
#include "reader/symbolic_links.h"

#include <deque>
#include <vector>

namespace quorvex {
namespace {

// The components of `text` split at any of `separators`, without empty and "." ones.
template <typename Out>
void SplitComponents(std::string_view text, std::string_view separators, Out&& out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view component = text.substr(start, end - start);
    // Doubled, leading and trailing separators yield empty pieces, dropped here; ".." is passed
    // on. The pieces are views into `text`, so callers copy them.
    if (!component.empty() && component != ".") out(component);
    start = end + 1;
  }
}

std::string Joined(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

}  // namespace

bool HasControlCharacter(std::string_view name) {
  constexpr unsigned char kDelete = 0x7F, kC1Lead = 0xC2, kC1Last = 0x9F;
  for (size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == kDelete) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8; C2 A0, the no-break space, is let through.
    if (byte == kC1Lead && i + 1 < name.size() &&
        static_cast<unsigned char>(name[i + 1]) <= kC1Last) {
      return true;
    }
  }
  return false;
}

std::string LandingKey(std::string_view name) {
  std::vector<std::string> components;
  SplitComponents(name, "/\\", [&](std::string_view c) { components.emplace_back(c); });
  return Joined(components);
}

std::optional<std::string> UnsafeLinkReason(std::string_view linkPath, std::string_view target,
                                            const LinkEntries& links) {
  const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
  if (!target.empty() && target.front() == '/') {
    return "the link's target " + quoted(target) + " is absolute";
  }
  // `folder` is where resolution stands, as components below the extraction folder; `ahead` the
  // components still to resolve.
  std::vector<std::string> folder;
  SplitComponents(linkPath, "/\\", [&](std::string_view c) { folder.emplace_back(c); });
  if (!folder.empty()) folder.pop_back();  // the link's own name
  std::deque<std::string> ahead;
  SplitComponents(target, "/", [&](std::string_view c) { ahead.emplace_back(c); });
  int followed = 0;
  // This ends because each pass takes one component off, and only followed links, whose number is
  // limited, put new ones on. An empty target skips the loop and is accepted.
  while (!ahead.empty()) {
    std::string component = std::move(ahead.front());
    ahead.pop_front();
    if (component == "..") {
      // For a link at a/b/l the walk starts in a/b, so "../../x" stays inside while a third ".."
      // finds the folder empty.
      if (folder.empty()) {
        return "the link's target " + quoted(target) + " leads out of the extraction folder";
      }
      folder.pop_back();
      continue;
    }
    folder.push_back(std::move(component));
    const auto link = links.find(Joined(folder));
    if (link == links.end()) continue;
    // Links that lead back to themselves end here, at the 41st one followed.
    if (++followed > kMostLinksFollowed) {
      return "the link's target " + quoted(target) + " passes through too many links";
    }
    // The link's target, resolved from the link's own folder, stands in for it.
    if (!link->second.empty() && link->second.front() == '/') {
      return "the link's target " + quoted(target) + " leads through the link " +
             quoted(link->first) + " to an absolute path";
    }
    // Takes the link's name off, as its target counts from the folder that holds it. If d/l points
    // to sub/in, "d/l/../f" goes on from d with sub, in, .., f and ends at d/sub/f; cancelling
    // "l/.." beforehand would give d/f.
    folder.pop_back();
    std::vector<std::string> inner;
    SplitComponents(link->second, "/", [&](std::string_view c) { inner.emplace_back(c); });
    ahead.insert(ahead.begin(), inner.begin(), inner.end());
  }
  return std::nullopt;
}

}  // namespace quorvex
