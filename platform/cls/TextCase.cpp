/*
 * Changes case by decoding UTF-8 one code point at a time, mapping it and appending the result to
 * a new string. ASCII is mapped by arithmetic and the rest by the C library's wide-character
 * tables under one fixed locale.
 */
#include "platform/cls/TextCase.hpp"

#include <locale.h>
#include <wctype.h>

#include "platform/cls/Charset.hpp"

namespace cls::text {
namespace {

// Looked up once and never freed.
locale_t caseLocale() {
    // newlocale returns null if the locale is unavailable; the null is kept, and the callers then
    // leave non-ASCII code points unchanged.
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

char32_t lowerOne(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    if (const locale_t l = caseLocale()) {
        const auto low = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), l));
        return low == 0 ? cp : low;
    }
    return cp;
}

}  // namespace

std::string toUpperSimple(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // utf8::next moves pos past what it decoded, which is why the loop has no increment.
    for (std::size_t pos = 0; pos < s.size();) utf8::append(out, upperOne(utf8::next(s, pos)));
    return out;
}

std::string toUpper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t cp = utf8::next(s, pos);
        switch (cp) {
            // Here continue belongs to the for loop, so the one-to-one mapping below is skipped:
            // "straße" becomes "STRASSE". The result can outgrow the reserved size, which is only
            // a starting capacity.
            case 0x00DF: out += "SS"; continue;
            case 0xFB01: out += "FI"; continue;
            case 0xFB02: out += "FL"; continue;
            default: break;
        }
        utf8::append(out, upperOne(cp));
    }
    return out;
}

std::string toLower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) utf8::append(out, lowerOne(utf8::next(s, pos)));
    return out;
}

}  // namespace cls::text
