#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bh {

// Emptiness of "an object": true for none, for the null placeholder (std::monostate), for anything
// with a length of 0 and for anything with a count of 0; false for everything else (numbers...).
// Optionals and pointers are looked through.
inline bool IsEmpty(std::nullptr_t) { return true; }
inline bool IsEmpty(std::nullopt_t) { return true; }
inline bool IsEmpty(std::monostate) { return true; }
inline bool IsEmpty(const char* s) { return s == nullptr || *s == '\0'; }

template <class T>
bool IsEmpty(const T& v) {
    if constexpr (requires { v.has_value(); }) {
        if (!v.has_value()) {
            return true;
        }
        if constexpr (requires { *v; }) {
            return IsEmpty(*v);
        } else {
            return false;
        }
    } else if constexpr (requires { v.length(); }) {
        return v.length() == 0;
    } else if constexpr (requires { v.size(); }) {
        return v.size() == 0;
    } else if constexpr (requires { v == nullptr; }) {
        if (v == nullptr) {
            return true;
        }
        if constexpr (requires { *v; }) {
            return IsEmpty(*v);
        } else {
            return false;
        }
    } else {
        return false;
    }
}

// Size of drawn text.
struct TextSize {
    double width = 0;
    double height = 0;
    bool operator==(const TextSize&) const = default;
};

// Whatever can measure text drawn in one font.
class Font {
public:
    virtual ~Font() = default;
    virtual TextSize measure(std::string_view text) const = 0;
};

// Text operations of the extension core. The first argument is the text the operation works on;
// an argument that may be missing is an optional. Texts are UTF-8; comparisons and trimming follow
// Unicode rules (ICU), HTML escapes count UTF-16 code units. Invalid UTF-8 reads as U+FFFD.
class StringUtils {
public:
    static bool startsWith(std::string_view s, std::optional<std::string_view> prefix);
    static bool endsWith(std::string_view s, std::optional<std::string_view> suffix);
    static bool startsWithIgnoreCase(std::string_view s, std::optional<std::string_view> prefix);
    static bool endsWithIgnoreCase(std::string_view s, std::optional<std::string_view> suffix);
    static bool contains(std::string_view s, std::optional<std::string_view> part);
    static bool isEqualToStringIgnoreCase(std::string_view s, std::optional<std::string_view> other);
    static bool equalsIgnoreCase(std::string_view s, std::optional<std::string_view> other);
    static bool isEmpty(std::string_view s);
    // Without white space and line breaks at both ends.
    static std::string trim(std::string_view s);
    // The pattern compiles ("." matching line breaks too) and matches somewhere in the text.
    static bool matchPattern(std::string_view s, std::string_view pattern);

    // One trailing "/" dropped, then everything from the last "/" on; repeated "/" are kept.
    static std::string stringByDeletingLastPathComponentDirectly(std::string_view s);
    // Joins with exactly one "/" and no other normalisation, so "smb://" and "//" survive.
    static std::string stringByAppendingPathComponentDirectly(std::string_view s,
                                                              std::optional<std::string_view> component);

    static std::string stringByEscapingForURL(std::string_view s);
    static std::string stringByEscapingForURLArgument(std::string_view s);
    // "+" becomes a blank, then percent escapes are decoded; none for a bad escape or bad UTF-8.
    static std::optional<std::string> stringByUnescapingFromURL(std::string_view s);
    static std::optional<std::string> stringByUnescapingFromURLArgument(std::string_view s);

    // The text after the last "://" (the text itself when there is none).
    static std::optional<std::string> stringByDeletingProtocolSymbol(std::string_view s);
    // The path of an address from its first "/", without a trailing "/" unless it is "/" alone.
    static std::optional<std::string> relativePath(std::string_view s);

    static std::string stringByEscapingForHTML(std::string_view s);
    static std::string stringByEscapingForAsciiHTML(std::string_view s);
    static std::string stringByUnescapingFromHTML(std::string_view s);

    // Width and height of the drawn text, each rounded up to a whole number.
    static TextSize sizeWithFontByBrivex(std::string_view s, const Font& font);

    // Path rules of the platform's text type: "/" separators, repeated "/" collapsed and a trailing
    // "/" dropped when joining; a trailing "/" ignored when taking the last component.
    static std::string stringByAppendingPathComponent(std::string_view s, std::string_view component);
    static std::string lastPathComponent(std::string_view s);
    // The text after the last "." of the last component; empty when there is none.
    static std::string pathExtension(std::string_view s);

    // Unicode lower case (root locale).
    static std::string lowercaseString(std::string_view s);
};

}  // namespace bh
