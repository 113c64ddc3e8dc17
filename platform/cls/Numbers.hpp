#pragma once
// Strict decimal parsing: an optional '+' or '-', then one or more ASCII digits, nothing else
// (no blanks, no radix prefix). A value outside the type's range is not a number.
#include <cstdint>
#include <optional>
#include <string_view>

namespace cls {

std::optional<std::int32_t> tryParseInt(std::string_view text) noexcept;
std::optional<std::int64_t> tryParseLong(std::string_view text) noexcept;

// As above; NumberFormatException "For input string: \"<text>\"" when the text is not a number.
std::int32_t parseInt(std::string_view text);
std::int64_t parseLong(std::string_view text);

}  // namespace cls
