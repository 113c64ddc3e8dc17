#pragma once
#include <string>
#include <string_view>

// The one case mapping of the framework: Unicode tables of the C library's built-in UTF-8
// locale, independent of the process's own locale (only ASCII changes case without it).
namespace cls::text {

// Each code point to its simple (one to one) upper case.
std::string toUpperSimple(std::string_view s);
// Full upper-casing: the simple mapping plus the one-to-many letters (ß → SS, ﬁ → FI, ﬂ → FL).
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

}  // namespace cls::text
