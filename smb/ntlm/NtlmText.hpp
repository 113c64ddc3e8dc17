#pragma once
// Text helpers shared by the credentials and the NTLMSSP messages.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rivorido::ntlm {

// Simple (one to one) upper case of every code point, independent of the process locale. This
// is the mapping Windows applies to account and domain names when it derives NTLM keys, so a
// letter without a single-letter capital ("ß") stays as it is instead of expanding to "SS".
// Bad UTF-8 is read as U+FFFD.
std::string toUpperCase(std::string_view s);

// UTF-16LE bytes of the text (no terminator).
std::vector<std::uint8_t> unicodeBytes(std::string_view s);

// How a byte field shows in a text form: "<n bytes>", or "null" when absent. Secrets and
// responses never show more than that.
std::string lengthText(const std::optional<std::vector<std::uint8_t>>& bytes);

}  // namespace rivorido::ntlm
