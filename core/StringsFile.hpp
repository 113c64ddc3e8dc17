#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace bh {

using StringsTable = std::unordered_map<std::string, std::string>;

// Reader of ".strings" string tables: "key" = "value"; entries, /* */ and // comments, the
// escapes \n \t \r \" \' \\ and \Uxxxx (UTF-16 units, surrogate pairs joined). The file may be
// UTF-8 (with or without BOM) or UTF-16 with a BOM. A later entry replaces an earlier one.
class StringsFile {
public:
    struct Result {
        std::optional<StringsTable> table;  // none when the text is malformed
        std::string error;                  // what went wrong, with its line
    };

    static Result parse(std::span<const std::uint8_t> bytes);
    // Parses UTF-8 text that has already been decoded.
    static Result parseText(const std::string& text);
    // None in `table` also when the file cannot be read.
    static Result load(const std::string& path);

    // The file's text as UTF-8, or none when its encoding is broken.
    static std::optional<std::string> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace bh
