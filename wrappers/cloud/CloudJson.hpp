#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bh::cloud {

using Json = nlohmann::json;

// Reading answers of the cloud services, which are outside bytes: nothing here throws, a value
// of the wrong type reads as missing.
namespace json {
// The parsed value, none for bytes that are not JSON.
std::optional<Json> parse(std::string_view bytes);
// An object member: a text, an integer (a JSON integer or a decimal text, as Drive sends sizes),
// a boolean, an object or array; none or empty when missing or of another type.
std::optional<std::string> text(const Json& object, const char* key);
std::string textOr(const Json& object, const char* key, std::string fallback = {});
std::optional<std::int64_t> int64(const Json& object, const char* key);
bool boolean(const Json& object, const char* key);
const Json* member(const Json& object, const char* key);
// A member that is an array, or none.
const Json* array(const Json& object, const char* key);
// "2020-01-15T10:30:00Z", with fractions and offsets, to milliseconds since 1970.
std::optional<std::int64_t> parseTime(std::string_view text);
// JSON text that is pure ASCII (non-ASCII as \uXXXX), as HTTP headers need.
std::string asciiDump(const Json& value);
}  // namespace json

}  // namespace bh::cloud
