// Judging a link's target before the link is made: lexically, from the link's folder, through the
// archive's other links, so that no order of entries lets a link lead out of the folder.
#include "reader/symbolic_links.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

struct LinkCase {
  const char* what;
  const char* linkPath;
  const char* target;
  LinkEntries links;  // the archive's link entries, besides this one
  bool safe;
};

class LinkJudging : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkJudging, TargetStaysInsideOrIsRefused) {
  const LinkCase& c = GetParam();
  const std::optional<std::string> reason = UnsafeLinkReason(c.linkPath, c.target, c.links);
  EXPECT_EQ(!reason.has_value(), c.safe) << reason.value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkJudging,
    testing::Values(
        LinkCase{"Sibling", "a/l", "f", {}, true},
        LinkCase{"UpWithinTheFolder", "a/b/l", "../../f", {}, true},
        LinkCase{"DanglingInside", "l", "nowhere/at/all", {}, true},
        LinkCase{"DotsAndDoubleSlashes", "a/l", ".//./../f", {}, true},
        LinkCase{"OneLevelTooFar", "a/l", "../../f", {}, false},
        LinkCase{"OutAndBackIn", "l", "../folder/f", {}, false},
        LinkCase{"Absolute", "a/l", "/etc/passwd", {}, false},
        // "l1/../.." is inside read as text, but l1 is the folder above: two levels up.
        LinkCase{"ThroughAnotherLinkThatClimbs", "a/l2", "l1/../..", {{"a/l1", ".."}}, false},
        LinkCase{"ThroughAnotherLinkThatStaysIn", "a/l2", "l1/f", {{"a/l1", "../b"}}, true},
        LinkCase{"ThroughAnAbsoluteLink", "l2", "l1/f", {{"l1", "/tmp"}}, false},
        LinkCase{"FinalComponentIsALinkThatLeads", "l2", "l1", {{"l1", "../x"}}, false},
        LinkCase{"ALoop", "l1", "l2/x", {{"l2", "l1/y"}, {"l1", "l2/x"}}, false},
        // The link's own folder is named with '\\' in some archives; its target splits at '/' only.
        LinkCase{"BackslashInTheLinkPath", "a\\b\\l", "../../f", {}, true},
        LinkCase{"BackslashInTheTargetIsAName", "l", "..\\..\\x", {}, true}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.what; });

TEST(LinkJudging, ControlCharactersAreFoundInAnyForm) {
  EXPECT_TRUE(HasControlCharacter("a\x01b"));
  EXPECT_TRUE(HasControlCharacter("a\x7F"));
  EXPECT_TRUE(HasControlCharacter("a\xC2\x85"));              // NEL, a C1 control
  EXPECT_FALSE(HasControlCharacter("caf\xC3\xA9 \xC2\xA0"));  // é and a no-break space
}

TEST(LinkJudging, LandingKeysMeetWhateverTheSpelling) {
  EXPECT_EQ(LandingKey("./a//b\\c/"), "a/b/c");
  EXPECT_EQ(LandingKey("."), "");
}

}  // namespace
}  // namespace quorvex
