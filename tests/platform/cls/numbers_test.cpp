/*
 * Checks decimal parsing for 32 and 64 bits in two forms: one returns an empty optional for bad
 * text, the other throws. A single table feeds the same texts to both widths, which makes the
 * range limits of each visible side by side.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Numbers.hpp"

TEST(ClsNumbers, StrictDecimalParsing) {
    // One text with the result expected at each width; nullopt means refused. For example
    // 2147483648 is one above the 32-bit maximum, so asInt is empty while asLong holds the number.
    struct Case {
        const char* text;
        std::optional<std::int32_t> asInt;
        std::optional<std::int64_t> asLong;
    };
    const std::vector<Case> cases = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"+42", 42, 42},
        {"-42", -42, -42},
        {"007", 7, 7},
        {"-0", 0, 0},
        {"2147483647", 2147483647, 2147483647LL},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"2147483648", std::nullopt, 2147483648LL},
        {"-2147483649", std::nullopt, -2147483649LL},
        {"9223372036854775807", std::nullopt, INT64_MAX},
        {"-9223372036854775808", std::nullopt, INT64_MIN},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"\xD9\xA1", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& c : cases) {
        // The text is added to the failure message in quotes, so that blank and empty cases can be
        // told apart.
        EXPECT_EQ(cls::tryParseInt(c.text), c.asInt) << '"' << c.text << '"';
        EXPECT_EQ(cls::tryParseLong(c.text), c.asLong) << '"' << c.text << '"';
    }
    // Only the given range is looked at.
    EXPECT_EQ(cls::tryParseInt(std::string_view("123456").substr(1, 3)), 234);
}

TEST(ClsNumbers, ThrowingFormsNameTheText) {
    EXPECT_EQ(cls::parseInt("-17"), -17);
    EXPECT_EQ(cls::parseLong("5000000000"), 5000000000LL);
    try {
        // The blank is not trimmed, and the message quotes the text exactly as given.
        cls::parseInt(" 5");
        FAIL();
    } catch (const cls::NumberFormatException& e) {
        EXPECT_EQ(e.toString(), "cls.NumberFormatException: For input string: \" 5\"");
    }
    // EXPECT_THROW accepts derived types as well, so this checks that callers can catch the
    // failure as an illegal argument.
    EXPECT_THROW(cls::parseLong("0x10"), cls::IllegalArgumentException);
}
