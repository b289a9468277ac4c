/*
 * Checks that strip removes Unicode white space at both ends, not just ASCII blanks.
 */
#include <gtest/gtest.h>

#include "velmora_saft/core/text.h"

namespace t = velmora_saft::core::text;

TEST(Text, StripUsesUnicodeWhiteSpace) {
    EXPECT_EQ(t::strip("  abc\t\n"), "abc");
    EXPECT_EQ(t::strip("\xC2\xA0" "Știință" "\xE2\x80\x83"), "Știință");
    EXPECT_EQ(t::strip(" \xC2\xA0 "), "");
}
