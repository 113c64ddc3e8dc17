#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rivorido::util {

class Base64 {
public:
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    static std::string encode(std::span<const std::uint8_t> bytes);
    // The bytes of a padded Base64 text. The input is not checked: a character outside the
    // alphabet yields wrong bytes, and a length that is not a multiple of 4 decodes as if the
    // missing characters were such characters. It never reads or writes outside its buffers.
    static std::vector<std::uint8_t> decode(std::string_view text);
};

}  // namespace rivorido::util
