#include "smb/ntlm/NtlmText.hpp"

#include "platform/cls/Charset.hpp"
#include "platform/cls/TextCase.hpp"

namespace rivorido::ntlm {

std::string toUpperCase(std::string_view s) { return cls::text::toUpperSimple(s); }

std::vector<std::uint8_t> unicodeBytes(std::string_view s) { return cls::getBytes(s, "UTF-16LE"); }

std::string lengthText(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return "null";
    return "<" + std::to_string(bytes->size()) + " bytes>";
}

}  // namespace rivorido::ntlm
