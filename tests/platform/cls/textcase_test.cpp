/*
 * Checks the simple and the full upper-case mapping side by side on UTF-8 strings, then
 * lower-casing with accented letters.
 */
#include <gtest/gtest.h>

#include "platform/cls/TextCase.hpp"

TEST(ClsTextCase, SimpleAndFullUpperCaseDifferOnlyOnOneToManyLetters) {
    struct Case {
        const char* in;
        const char* simple;
        // May outgrow the input: ß becomes SS and the ligature becomes FI.
        const char* full;
    } cases[] = {
        {"abc-Z9", "ABC-Z9", "ABC-Z9"},
        {"straße", "STRAßE", "STRASSE"},
        {"éàü", "ÉÀÜ", "ÉÀÜ"},
        {"\xEF\xAC\x81x", "\xEF\xAC\x81X", "FIX"},  // the ﬁ ligature
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cls::text::toUpperSimple(c.in), c.simple) << c.in;
        EXPECT_EQ(cls::text::toUpper(c.in), c.full) << c.in;
    }
    EXPECT_EQ(cls::text::toLower("ÉCOLE Ab"), "école ab");
}
