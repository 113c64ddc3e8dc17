#include "platform/cls/Numbers.hpp"

#include <charconv>
#include <string>

#include "platform/cls/Exceptions.hpp"

namespace cls {
namespace {

template <typename T>
std::optional<T> parseStrict(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    // from_chars takes '-' but not '+', and it would stop quietly at trailing junk.
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse including the '-' so the most negative value is in range.
    const std::string_view body = negative ? text.substr(text.size() - digits.size() - 1) : digits;
    T value{};
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value, 10);
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
    return value;
}

[[noreturn]] void notANumber(std::string_view text) {
    throw NumberFormatException("For input string: \"" + std::string(text) + "\"");
}

}  // namespace

std::optional<std::int32_t> tryParseInt(std::string_view text) noexcept { return parseStrict<std::int32_t>(text); }

std::optional<std::int64_t> tryParseLong(std::string_view text) noexcept { return parseStrict<std::int64_t>(text); }

std::int32_t parseInt(std::string_view text) {
    if (auto v = tryParseInt(text)) return *v;
    notANumber(text);
}

std::int64_t parseLong(std::string_view text) {
    if (auto v = tryParseLong(text)) return *v;
    notANumber(text);
}

}  // namespace cls
