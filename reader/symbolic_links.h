// Where a symbolic-link entry leads, judged before the link is made.
//
// A link is safe when its target, resolved from the link's own folder, stays inside the folder the
// archive is extracted into. The resolution is lexical ("a/../b" is "b") and goes through the
// archive's own link entries: a component that names a link entry is replaced by that link's
// target, as the system would resolve it once every link is in place. So the verdict does not
// depend on the order of the entries: a link judged safe while another link it passes through was
// not made yet stays safe once that one is made. Links that were in the folder before are the
// user's own and are not looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvex {

// The archive's link entries: each one's landing path (LandingKey of its cleaned name) and target.
using LinkEntries = std::unordered_map<std::string, std::string>;

// The most link entries a resolution passes through, as the system's own limit on links followed
// in one path: more means a loop, which is not safe.
inline constexpr int kMostLinksFollowed = 40;

// The longest target a link entry may hold: the system's limit on a path.
inline constexpr size_t kLongestLinkTarget = 4095;

// Whether `name` holds a control character (C0, DEL, or C1 in UTF-8). The archive commands write
// such a character as '_', the library as it stands: a link whose own name holds one would land
// under a different name than the one its entry is judged by, so it is not made.
bool HasControlCharacter(std::string_view name);

// `name` as a landing path: its components split at '/' and '\\', empty and "." ones dropped,
// joined by '/'.
std::string LandingKey(std::string_view name);

// Why the link at `linkPath` (a landing path inside the extraction folder) holding `target` is
// not safe: the target is absolute, or its resolution through `links` leaves the folder or passes
// through more than kMostLinksFollowed links. None when it stays inside. A target's components are
// split at '/' alone, as the system splits them.
std::optional<std::string> UnsafeLinkReason(std::string_view linkPath, std::string_view target,
                                            const LinkEntries& links);

}  // namespace quorvex
