#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bh {

// Standard Base64 (with "=" padding) in the line form of the stored-password text:
// lines of 64 characters joined by CR LF, no break after the last line.
std::string base64EncodeLines(std::span<const std::uint8_t> bytes);

// Decodes Base64, skipping every character outside the alphabet (line breaks, blanks).
// None when what is left is not Base64: a length that is not a multiple of 4, or "="
// anywhere but in the last one or two places.
std::optional<std::vector<std::uint8_t>> base64DecodeIgnoringUnknown(std::string_view text);

}  // namespace bh
