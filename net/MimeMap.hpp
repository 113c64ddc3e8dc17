#pragma once
// File name extension to MIME type, from a built-in table where the first row listing an
// extension wins ("mp3" is audio/x-mpegurl, "mpg" audio/mpeg).
#include <optional>
#include <string>
#include <string_view>

namespace rivorido::util {

class MimeMap {
public:
    static constexpr int ST_START = 1;
    static constexpr int ST_COMM = 2;
    static constexpr int ST_TYPE = 3;
    static constexpr int ST_GAP = 4;
    static constexpr int ST_EXT = 5;

    MimeMap();

    // The type of the first row that lists `extension` (compared in ASCII lower case), else
    // "application/octet-stream".
    std::string getMimeType(std::string_view extension) const;
    // As above with the caller's default, which may be none.
    std::optional<std::string> getMimeType(std::string_view extension, std::optional<std::string_view> def) const;

    // The table text: a type, blanks, extensions separated by blanks, an optional "#" comment.
    const std::string& table() const noexcept { return mimemap; }

private:
    std::string mimemap;
};

}  // namespace rivorido::util
