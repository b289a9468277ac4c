// The regular expressions behind the message patterns: anchoring, Unicode classes, line breaks
// and long subjects.
#include <gtest/gtest.h>

#include <string>

#include "velmora_saft/core/regex.h"

namespace rx = velmora_saft::core::regex;

TEST(Regex, MatchSearchAndFullMatch) {
    // The escaped parentheses are literal text, so group 1 is the word and group 2 the digits.
    const rx::Pattern p(R"((\w+) \(([0-9]+)\))");
    // match is tied to the start but not to the end: here "x" is followed by "H", not " (", so it
    // fails, while search moves on to "Header".
    EXPECT_FALSE(p.match("x Header (1)"));
    ASSERT_TRUE(p.search("x Header (1)"));
    EXPECT_EQ(p.search("x Header (1)")->str(1), "Header");
    EXPECT_EQ(p.match("Header (12) y")->str(2), "12");
    EXPECT_FALSE(p.fullmatch("Header (12) y"));
    EXPECT_TRUE(p.fullmatch("Header (12)"));

    const rx::Pattern opt(R"(a(b)?c)");
    const auto m = opt.match("ac");
    ASSERT_TRUE(m);
    // An optional group that took no part is empty in group but reads as "" through str, so str
    // alone cannot tell it from an empty match.
    EXPECT_FALSE(m->group(1));
    EXPECT_EQ(m->str(1), "");
    EXPECT_EQ(m->str(0), "ac");
}

TEST(Regex, ClassesAreUnicodeAndDotStopsAtLineBreaksUnlessTold) {
    EXPECT_TRUE(rx::Pattern(R"(^\w+$)").match("Câmp_ășț"));
    EXPECT_TRUE(rx::Pattern(R"(^\s$)").match("\u00A0"));
    EXPECT_FALSE(rx::Pattern("a.b").search("a\nb"));
    EXPECT_TRUE(rx::Pattern("a.b", rx::DOTALL).search("a\nb"));
    EXPECT_TRUE(rx::Pattern("a.b").search("a\rb"));
    // "$" also matches before a final line break.
    EXPECT_TRUE(rx::Pattern("^ok$").match("ok\n"));
}

TEST(Regex, LongSubjectsAndInvalidUtf8) {
    const std::string big = "Element 'X': " + std::string(200000, 'v') + "'";
    const rx::Pattern lazy(R"('(.*?)' is not a valid value)", rx::DOTALL);
    EXPECT_FALSE(lazy.search(big));
    const rx::Pattern greedy(R"(^Element '([^']+)': (.*)$)", rx::DOTALL);
    ASSERT_TRUE(greedy.match(big));
    EXPECT_EQ(greedy.match(big)->str(2).size(), 200001u);
    // The literal is split because "b" is a hex digit and would otherwise be read into the \xFF
    // escape.
    EXPECT_TRUE(rx::Pattern("b+").search("a\xFF" "bbb"));
    EXPECT_THROW(rx::Pattern("(unclosed"), std::invalid_argument);
}
