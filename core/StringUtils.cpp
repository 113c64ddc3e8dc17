#include "core/StringUtils.hpp"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

namespace bh {

namespace {

icu::UnicodeString u16(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string u8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);  // a lone surrogate becomes U+FFFD
    return out;
}

icu::UnicodeString folded(std::string_view s) {
    icu::UnicodeString u = u16(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return u;
}

struct Entity {
    char16_t code;
    const char* name;
};

// HTML 4 special characters and "&apos;", sorted by code.
constexpr Entity kSmallTable[] = {
    {34, "&quot;"}, {38, "&amp;"}, {39, "&apos;"}, {60, "&lt;"}, {62, "&gt;"}, {338, "&OElig;"},
    {339, "&oelig;"}, {352, "&Scaron;"}, {353, "&scaron;"}, {376, "&Yuml;"}, {710, "&circ;"},
    {732, "&tilde;"}, {8194, "&ensp;"}, {8195, "&emsp;"}, {8201, "&thinsp;"}, {8204, "&zwnj;"},
    {8205, "&zwj;"}, {8206, "&lrm;"}, {8207, "&rlm;"}, {8211, "&ndash;"}, {8212, "&mdash;"},
    {8216, "&lsquo;"}, {8217, "&rsquo;"}, {8218, "&sbquo;"}, {8220, "&ldquo;"}, {8221, "&rdquo;"},
    {8222, "&bdquo;"}, {8224, "&dagger;"}, {8225, "&Dagger;"}, {8240, "&permil;"}, {8249, "&lsaquo;"},
    {8250, "&rsaquo;"}, {8364, "&euro;"},
};

// Every named character entity of HTML 4 and "&apos;", sorted by code.
constexpr Entity kFullTable[] = {
    {34, "&quot;"}, {38, "&amp;"}, {39, "&apos;"}, {60, "&lt;"}, {62, "&gt;"}, {160, "&nbsp;"},
    {161, "&iexcl;"}, {162, "&cent;"}, {163, "&pound;"}, {164, "&curren;"}, {165, "&yen;"}, {166, "&brvbar;"},
    {167, "&sect;"}, {168, "&uml;"}, {169, "&copy;"}, {170, "&ordf;"}, {171, "&laquo;"}, {172, "&not;"},
    {173, "&shy;"}, {174, "&reg;"}, {175, "&macr;"}, {176, "&deg;"}, {177, "&plusmn;"}, {178, "&sup2;"},
    {179, "&sup3;"}, {180, "&acute;"}, {181, "&micro;"}, {182, "&para;"}, {183, "&middot;"}, {184, "&cedil;"},
    {185, "&sup1;"}, {186, "&ordm;"}, {187, "&raquo;"}, {188, "&frac14;"}, {189, "&frac12;"},
    {190, "&frac34;"}, {191, "&iquest;"}, {192, "&Agrave;"}, {193, "&Aacute;"}, {194, "&Acirc;"},
    {195, "&Atilde;"}, {196, "&Auml;"}, {197, "&Aring;"}, {198, "&AElig;"}, {199, "&Ccedil;"},
    {200, "&Egrave;"}, {201, "&Eacute;"}, {202, "&Ecirc;"}, {203, "&Euml;"}, {204, "&Igrave;"},
    {205, "&Iacute;"}, {206, "&Icirc;"}, {207, "&Iuml;"}, {208, "&ETH;"}, {209, "&Ntilde;"},
    {210, "&Ograve;"}, {211, "&Oacute;"}, {212, "&Ocirc;"}, {213, "&Otilde;"}, {214, "&Ouml;"},
    {215, "&times;"}, {216, "&Oslash;"}, {217, "&Ugrave;"}, {218, "&Uacute;"}, {219, "&Ucirc;"},
    {220, "&Uuml;"}, {221, "&Yacute;"}, {222, "&THORN;"}, {223, "&szlig;"}, {224, "&agrave;"},
    {225, "&aacute;"}, {226, "&acirc;"}, {227, "&atilde;"}, {228, "&auml;"}, {229, "&aring;"},
    {230, "&aelig;"}, {231, "&ccedil;"}, {232, "&egrave;"}, {233, "&eacute;"}, {234, "&ecirc;"},
    {235, "&euml;"}, {236, "&igrave;"}, {237, "&iacute;"}, {238, "&icirc;"}, {239, "&iuml;"}, {240, "&eth;"},
    {241, "&ntilde;"}, {242, "&ograve;"}, {243, "&oacute;"}, {244, "&ocirc;"}, {245, "&otilde;"},
    {246, "&ouml;"}, {247, "&divide;"}, {248, "&oslash;"}, {249, "&ugrave;"}, {250, "&uacute;"},
    {251, "&ucirc;"}, {252, "&uuml;"}, {253, "&yacute;"}, {254, "&thorn;"}, {255, "&yuml;"}, {338, "&OElig;"},
    {339, "&oelig;"}, {352, "&Scaron;"}, {353, "&scaron;"}, {376, "&Yuml;"}, {402, "&fnof;"}, {710, "&circ;"},
    {732, "&tilde;"}, {913, "&Alpha;"}, {914, "&Beta;"}, {915, "&Gamma;"}, {916, "&Delta;"},
    {917, "&Epsilon;"}, {918, "&Zeta;"}, {919, "&Eta;"}, {920, "&Theta;"}, {921, "&Iota;"}, {922, "&Kappa;"},
    {923, "&Lambda;"}, {924, "&Mu;"}, {925, "&Nu;"}, {926, "&Xi;"}, {927, "&Omicron;"}, {928, "&Pi;"},
    {929, "&Rho;"}, {931, "&Sigma;"}, {932, "&Tau;"}, {933, "&Upsilon;"}, {934, "&Phi;"}, {935, "&Chi;"},
    {936, "&Psi;"}, {937, "&Omega;"}, {945, "&alpha;"}, {946, "&beta;"}, {947, "&gamma;"}, {948, "&delta;"},
    {949, "&epsilon;"}, {950, "&zeta;"}, {951, "&eta;"}, {952, "&theta;"}, {953, "&iota;"}, {954, "&kappa;"},
    {955, "&lambda;"}, {956, "&mu;"}, {957, "&nu;"}, {958, "&xi;"}, {959, "&omicron;"}, {960, "&pi;"},
    {961, "&rho;"}, {962, "&sigmaf;"}, {963, "&sigma;"}, {964, "&tau;"}, {965, "&upsilon;"}, {966, "&phi;"},
    {967, "&chi;"}, {968, "&psi;"}, {969, "&omega;"}, {977, "&thetasym;"}, {978, "&upsih;"}, {982, "&piv;"},
    {8194, "&ensp;"}, {8195, "&emsp;"}, {8201, "&thinsp;"}, {8204, "&zwnj;"}, {8205, "&zwj;"},
    {8206, "&lrm;"}, {8207, "&rlm;"}, {8211, "&ndash;"}, {8212, "&mdash;"}, {8216, "&lsquo;"},
    {8217, "&rsquo;"}, {8218, "&sbquo;"}, {8220, "&ldquo;"}, {8221, "&rdquo;"}, {8222, "&bdquo;"},
    {8224, "&dagger;"}, {8225, "&Dagger;"}, {8226, "&bull;"}, {8230, "&hellip;"}, {8240, "&permil;"},
    {8242, "&prime;"}, {8243, "&Prime;"}, {8249, "&lsaquo;"}, {8250, "&rsaquo;"}, {8254, "&oline;"},
    {8260, "&frasl;"}, {8364, "&euro;"}, {8465, "&image;"}, {8472, "&weierp;"}, {8476, "&real;"},
    {8482, "&trade;"}, {8501, "&alefsym;"}, {8592, "&larr;"}, {8593, "&uarr;"}, {8594, "&rarr;"},
    {8595, "&darr;"}, {8596, "&harr;"}, {8629, "&crarr;"}, {8656, "&lArr;"}, {8657, "&uArr;"},
    {8658, "&rArr;"}, {8659, "&dArr;"}, {8660, "&hArr;"}, {8704, "&forall;"}, {8706, "&part;"},
    {8707, "&exist;"}, {8709, "&empty;"}, {8711, "&nabla;"}, {8712, "&isin;"}, {8713, "&notin;"},
    {8715, "&ni;"}, {8719, "&prod;"}, {8721, "&sum;"}, {8722, "&minus;"}, {8727, "&lowast;"},
    {8730, "&radic;"}, {8733, "&prop;"}, {8734, "&infin;"}, {8736, "&ang;"}, {8743, "&and;"}, {8744, "&or;"},
    {8745, "&cap;"}, {8746, "&cup;"}, {8747, "&int;"}, {8756, "&there4;"}, {8764, "&sim;"}, {8773, "&cong;"},
    {8776, "&asymp;"}, {8800, "&ne;"}, {8801, "&equiv;"}, {8804, "&le;"}, {8805, "&ge;"}, {8834, "&sub;"},
    {8835, "&sup;"}, {8836, "&nsub;"}, {8838, "&sube;"}, {8839, "&supe;"}, {8853, "&oplus;"},
    {8855, "&otimes;"}, {8869, "&perp;"}, {8901, "&sdot;"}, {8968, "&lceil;"}, {8969, "&rceil;"},
    {8970, "&lfloor;"}, {8971, "&rfloor;"}, {9001, "&lang;"}, {9002, "&rang;"}, {9674, "&loz;"},
    {9824, "&spades;"}, {9827, "&clubs;"}, {9829, "&hearts;"}, {9830, "&diams;"},
};

static_assert(std::size(kSmallTable) == 33);
static_assert(std::size(kFullTable) == 253);

template <std::size_t N>
constexpr bool sortedByCode(const Entity (&table)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (!(table[i - 1].code < table[i].code)) {
            return false;
        }
    }
    return true;
}
static_assert(sortedByCode(kSmallTable) && sortedByCode(kFullTable), "escaping looks codes up by binary search");

template <std::size_t N>
const Entity* findByCode(const Entity (&table)[N], char16_t unit) {
    const Entity* end = table + N;
    const Entity* it = std::lower_bound(table, end, unit, [](const Entity& e, char16_t c) { return e.code < c; });
    return (it != end && it->code == unit) ? it : nullptr;
}

template <std::size_t N>
std::string escapeHTML(std::string_view s, const Entity (&table)[N], bool escapeAbove127) {
    if (s.empty()) {
        return std::string(s);
    }
    const icu::UnicodeString in = u16(s);
    icu::UnicodeString out;
    for (int32_t i = 0; i < in.length(); ++i) {
        const char16_t unit = in.charAt(i);
        if (const Entity* e = findByCode(table, unit)) {
            out.append(icu::UnicodeString(e->name, -1, icu::UnicodeString::kInvariant));
        } else if (escapeAbove127 && unit > 127) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "&#%d;", static_cast<int>(unit));
            out.append(icu::UnicodeString(buf, -1, icu::UnicodeString::kInvariant));
        } else {
            out.append(unit);
        }
    }
    return u8(out);
}

int hexValue(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Value of the digits in [from, to) of `u` in base 16 or 10; none when empty or not all digits.
std::optional<long> digitsValue(const icu::UnicodeString& u, int32_t from, int32_t to, int base) {
    if (from >= to) {
        return std::nullopt;
    }
    long value = 0;
    for (int32_t i = from; i < to; ++i) {
        const unsigned c = u.charAt(i);
        const int d = base == 16 ? hexValue(c) : ((c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1);
        if (d < 0) {
            return std::nullopt;
        }
        value = value * base + d;
    }
    return value;
}

// Replacement unit of one "&...;" candidate, or none when it stays.
std::optional<char16_t> decodeEntity(const icu::UnicodeString& candidate) {
    const int32_t len = candidate.length();
    if (candidate.charAt(1) == u'#') {
        const char16_t c2 = candidate.charAt(2);
        const bool hex = c2 == u'x' || c2 == u'X';
        const auto value = hex ? digitsValue(candidate, 3, len - 1, 16) : digitsValue(candidate, 2, len - 1, 10);
        if (value && *value >= 1 && *value <= 65534) {
            return static_cast<char16_t>(*value);
        }
        return std::nullopt;
    }
    for (const Entity& e : kFullTable) {
        if (candidate == icu::UnicodeString(e.name, -1, icu::UnicodeString::kInvariant)) {
            return e.code;
        }
    }
    return std::nullopt;
}

bool isAlnum(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

bool oneOf(unsigned char b, std::string_view set) {
    return b != 0 && set.find(static_cast<char>(b)) != std::string_view::npos;
}

std::string percentEscape(std::string_view s, bool (*keep)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (keep(b)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool StringUtils::startsWith(std::string_view s, std::optional<std::string_view> prefix) {
    return prefix && s.starts_with(*prefix);
}

bool StringUtils::endsWith(std::string_view s, std::optional<std::string_view> suffix) {
    return suffix && s.ends_with(*suffix);
}

bool StringUtils::startsWithIgnoreCase(std::string_view s, std::optional<std::string_view> prefix) {
    return prefix && folded(s).startsWith(folded(*prefix));
}

bool StringUtils::endsWithIgnoreCase(std::string_view s, std::optional<std::string_view> suffix) {
    return suffix && folded(s).endsWith(folded(*suffix));
}

bool StringUtils::contains(std::string_view s, std::optional<std::string_view> part) {
    return part && s.find(*part) != std::string_view::npos;
}

bool StringUtils::isEqualToStringIgnoreCase(std::string_view s, std::optional<std::string_view> other) {
    return other && folded(s) == folded(*other);
}

bool StringUtils::equalsIgnoreCase(std::string_view s, std::optional<std::string_view> other) {
    return isEqualToStringIgnoreCase(s, other);
}

bool StringUtils::isEmpty(std::string_view s) { return s.empty(); }

std::string StringUtils::trim(std::string_view s) {
    const icu::UnicodeString u = u16(s);
    int32_t begin = 0;
    int32_t end = u.length();
    while (begin < end && u_isUWhiteSpace(u.char32At(begin))) {
        begin = u.moveIndex32(begin, 1);
    }
    while (end > begin) {
        const int32_t prev = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(prev))) {
            break;
        }
        end = prev;
    }
    return u8(u.tempSubStringBetween(begin, end));
}

bool StringUtils::matchPattern(std::string_view s, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(u16(pattern), UREGEX_DOTALL, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        return false;
    }
    const icu::UnicodeString input = u16(s);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return false;
    }
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

std::string StringUtils::stringByDeletingLastPathComponentDirectly(std::string_view s) {
    if (s.ends_with('/')) {
        s.remove_suffix(1);
    }
    const auto slash = s.rfind('/');
    if (slash == std::string_view::npos) {
        return std::string(s);
    }
    return std::string(s.substr(0, slash));
}

std::string StringUtils::stringByAppendingPathComponentDirectly(std::string_view s,
                                                                std::optional<std::string_view> component) {
    if (!component) {
        return std::string(s);
    }
    std::string_view c = *component;
    while (c.size() > 1 && c.front() == '/') {
        c.remove_prefix(1);
    }
    std::string out(s);
    if (!out.ends_with('/')) {
        out.push_back('/');
    }
    out.append(c);
    return out;
}

std::string StringUtils::stringByEscapingForURL(std::string_view s) {
    // Unreserved and reserved characters of RFC 2396 stay, and so do "%" (already an escape),
    // "#" (the fragment) and "[]" (IPv6 hosts).
    return percentEscape(s, [](unsigned char b) {
        return isAlnum(b) || oneOf(b, "-_.!~*'()") || oneOf(b, ";/?:@&=+$,") || oneOf(b, "%#[]");
    });
}

std::string StringUtils::stringByEscapingForURLArgument(std::string_view s) {
    return percentEscape(s, [](unsigned char b) { return isAlnum(b) || oneOf(b, "-_.~"); });
}

std::optional<std::string> StringUtils::stringByUnescapingFromURL(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (s.size() - i < 3) {
                return std::nullopt;
            }
            const int hi = hexValue(static_cast<unsigned char>(s[i + 1]));
            const int lo = hexValue(static_cast<unsigned char>(s[i + 2]));
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    if (!validUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> StringUtils::stringByUnescapingFromURLArgument(std::string_view s) {
    return stringByUnescapingFromURL(s);
}

std::optional<std::string> StringUtils::stringByDeletingProtocolSymbol(std::string_view s) {
    const auto pos = s.rfind("://");
    if (pos == std::string_view::npos) {
        return std::string(s);
    }
    return std::string(s.substr(pos + 3));
}

std::optional<std::string> StringUtils::relativePath(std::string_view s) {
    const auto rest = stringByDeletingProtocolSymbol(s);
    if (!rest) {
        return std::nullopt;
    }
    const auto slash = rest->find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    std::string path = rest->substr(slash);
    if (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    return path;
}

std::string StringUtils::stringByEscapingForHTML(std::string_view s) {
    return escapeHTML(s, kSmallTable, false);
}

std::string StringUtils::stringByEscapingForAsciiHTML(std::string_view s) {
    return escapeHTML(s, kFullTable, true);
}

std::string StringUtils::stringByUnescapingFromHTML(std::string_view s) {
    if (s.find('&') == std::string_view::npos) {
        return std::string(s);
    }
    const icu::UnicodeString in = u16(s);
    icu::UnicodeString out = in;
    // Backwards from the last "&", so a replacement never shifts a position still to be visited.
    int32_t end = in.length();
    int32_t amp = in.lastIndexOf(u'&', 0, end);
    while (amp >= 0) {
        const int32_t semi = in.indexOf(u';', amp, end - amp);
        if (semi >= 0) {
            const int32_t len = semi - amp + 1;
            if (len >= 4 && len <= 10) {
                if (const auto unit = decodeEntity(in.tempSubString(amp, len))) {
                    out.replace(amp, len, static_cast<UChar>(*unit));
                }
            }
        }
        end = amp;
        amp = end > 0 ? in.lastIndexOf(u'&', 0, end) : -1;
    }
    return u8(out);
}

TextSize StringUtils::sizeWithFontByBrivex(std::string_view s, const Font& font) {
    const TextSize measured = font.measure(s);
    return {std::ceil(measured.width), std::ceil(measured.height)};
}

std::string StringUtils::stringByAppendingPathComponent(std::string_view s, std::string_view component) {
    std::string joined;
    if (s.empty()) {
        joined = component;
    } else if (component.empty()) {
        joined = s;
    } else {
        joined.reserve(s.size() + component.size() + 1);
        joined.append(s).push_back('/');
        joined.append(component);
    }
    std::string out;
    out.reserve(joined.size());
    for (const char c : joined) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

std::string StringUtils::lastPathComponent(std::string_view s) {
    while (s.size() > 1 && s.back() == '/') {
        s.remove_suffix(1);
    }
    if (s == "/") {
        return "/";
    }
    const auto slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

std::string StringUtils::pathExtension(std::string_view s) {
    const std::string last = lastPathComponent(s);
    const auto dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

std::string StringUtils::lowercaseString(std::string_view s) {
    icu::UnicodeString u = u16(s);
    u.toLower(icu::Locale::getRoot());
    return u8(u);
}

}  // namespace bh
