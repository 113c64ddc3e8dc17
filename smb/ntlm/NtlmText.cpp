#include "smb/ntlm/NtlmText.hpp"

#include <locale.h>
#include <wctype.h>

#include "platform/cls/Charset.hpp"

namespace rivorido::ntlm {
namespace {

// The C library's built-in UTF-8 locale carries the Unicode simple case table; it is made once
// and kept for the process. Without it only ASCII changes case.
locale_t caseLocale() {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t upperOne(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
    if (const locale_t l = caseLocale()) {
        const auto up = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), l));
        return up == 0 ? cp : up;
    }
    return cp;
}

}  // namespace

std::string toUpperCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) cls::utf8::append(out, upperOne(cls::utf8::next(s, pos)));
    return out;
}

std::vector<std::uint8_t> unicodeBytes(std::string_view s) { return cls::getBytes(s, "UTF-16LE"); }

std::string lengthText(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return "null";
    return "<" + std::to_string(bytes->size()) + " bytes>";
}

}  // namespace rivorido::ntlm
