#include "netbios/Name.hpp"

#include <array>
#include <vector>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Hexdump.hpp"
#include "netbios/NbtException.hpp"
#include "netbios/TextCase.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"

namespace rivorido::netbios {

namespace {

const cls::Charset& macRoman() {
    static const cls::Charset& cs = cls::Charset::forName(Name::OEM_ENCODING);
    return cs;
}

// The text's Mac OS Roman bytes; none when a character has no byte there (the class
// library would put '?' in its place, which must not reach the wire as if it were the name).
std::optional<std::vector<std::uint8_t>> encodeStrict(std::string_view text) {
    std::vector<std::uint8_t> bytes = macRoman().encode(text);
    if (macRoman().decode(bytes) != text) return std::nullopt;
    return bytes;
}

std::size_t codePoints(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) cls::utf8::next(s, pos);
    return n;
}

std::size_t scopeLength(const std::optional<std::string>& scope) {
    if (!scope) return 0;
    if (auto b = encodeStrict(*scope)) return b->size();
    return codePoints(*scope);
}

[[noreturn]] void malformed() { throw NbtException(NbtException::ERR_NAM_SRVC, NbtException::FMT_ERR); }

void checkRoom(std::size_t size, int index, std::size_t need) {
    if (index < 0 || static_cast<std::size_t>(index) > size || size - static_cast<std::size_t>(index) < need)
        throw cls::IndexOutOfBoundsException("no room for a NetBIOS name at " + std::to_string(index));
}

}  // namespace

const std::optional<std::string>& Name::DEFAULT_SCOPE() {
    static const std::optional<std::string> scope = [] {
        auto s = Config::getProperty(config::NETBIOS_SCOPE);
        if (s && s->empty()) s.reset();  // an empty scope would not read back as written
        return s;
    }();
    return scope;
}

Name::Name(std::string_view text, int type, std::optional<std::string_view> sc)
    : name(text::toUpper(text::prefixCodePoints(text, 15))), hexCode(type) {
    if (sc && !sc->empty())
        scope = std::string(*sc);
    else
        scope = DEFAULT_SCOPE();
}

int Name::wireLength() const { return 33 + (scope ? static_cast<int>(scopeLength(scope)) + 2 : 1); }

int Name::writeWireFormat(std::span<std::uint8_t> dst, int dstIndex) const {
    checkRoom(dst.size(), dstIndex, static_cast<std::size_t>(wireLength()));
    const auto at = static_cast<std::size_t>(dstIndex);
    dst[at] = 0x20;
    const auto bytes = encodeStrict(name.value_or(""));
    if (bytes) {
        // Never more than 15 bytes, so a name that grew when upper-cased cannot run over
        // the type.
        const std::size_t n = std::min<std::size_t>(bytes->size(), 15);
        std::size_t i = 0;
        for (; i < n; ++i) {
            const std::uint8_t b = (*bytes)[i];
            dst[at + 2 * i + 1] = static_cast<std::uint8_t>(0x41 + (b >> 4));
            dst[at + 2 * i + 2] = static_cast<std::uint8_t>(0x41 + (b & 0x0F));
        }
        for (; i < 15; ++i) {
            dst[at + 2 * i + 1] = 'C';
            dst[at + 2 * i + 2] = 'A';
        }
        dst[at + TYPE_OFFSET] = static_cast<std::uint8_t>(0x41 + ((hexCode >> 4) & 0x0F));
        dst[at + TYPE_OFFSET + 1] = static_cast<std::uint8_t>(0x41 + (hexCode & 0x0F));
    } else {
        // A name the character set cannot hold goes out as blanks rather than as whatever
        // the buffer held before.
        for (std::size_t i = 0; i < 16; ++i) {
            dst[at + 2 * i + 1] = 'C';
            dst[at + 2 * i + 2] = 'A';
        }
    }
    return SCOPE_OFFSET + writeScopeWireFormat(dst, dstIndex + SCOPE_OFFSET);
}

int Name::writeScopeWireFormat(std::span<std::uint8_t> dst, int dstIndex) const {
    if (!scope) {
        checkRoom(dst.size(), dstIndex, 1);
        dst[static_cast<std::size_t>(dstIndex)] = 0x00;
        return 1;
    }
    const auto bytes = encodeStrict(*scope);
    const std::size_t len = bytes ? bytes->size() : codePoints(*scope);
    checkRoom(dst.size(), dstIndex, len + 2);
    const auto at = static_cast<std::size_t>(dstIndex);
    dst[at] = '.';
    for (std::size_t i = 0; i < len; ++i) dst[at + 1 + i] = bytes ? (*bytes)[i] : 0x00;
    dst[at + 1 + len] = 0x00;
    // Backwards from the last scope byte to the leading dot: each dot becomes the length of
    // the label that follows it.
    std::size_t i = at + len;
    std::uint8_t count = 0;
    for (;;) {
        if (dst[i] == '.') {
            dst[i] = count;
            count = 0;
        } else {
            ++count;
        }
        if (i == at) break;
        --i;
    }
    return static_cast<int>(len) + 2;
}

int Name::readWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    if (srcIndex < 0 || static_cast<std::size_t>(srcIndex) > src.size() ||
        src.size() - static_cast<std::size_t>(srcIndex) < static_cast<std::size_t>(SCOPE_OFFSET))
        malformed();
    const auto at = static_cast<std::size_t>(srcIndex);
    std::array<std::uint8_t, 15> tmp{};
    for (std::size_t i = 0; i < 15; ++i) {
        const int c1 = src[at + 2 * i + 1], c2 = src[at + 2 * i + 2];
        tmp[i] = static_cast<std::uint8_t>(((c1 - 0x41) << 4) | ((c2 - 0x41) & 0x0F));
    }
    std::size_t length = 15;
    for (std::size_t i = 15; i > 0; --i) {
        if (tmp[i - 1] != ' ') {
            length = i;
            break;
        }
    }
    name = macRoman().decode(std::span<const std::uint8_t>(tmp.data(), length));
    hexCode = ((src[at + TYPE_OFFSET] - 0x41) << 4) | ((src[at + TYPE_OFFSET + 1] - 0x41) & 0x0F);
    return SCOPE_OFFSET + readScopeWireFormat(src, srcIndex + SCOPE_OFFSET);
}

int Name::readScopeWireFormat(std::span<const std::uint8_t> src, int srcIndex) {
    if (srcIndex < 0 || static_cast<std::size_t>(srcIndex) >= src.size()) malformed();
    std::size_t at = static_cast<std::size_t>(srcIndex);
    std::size_t n = src[at++];
    if (n == 0) {
        scope.reset();
        return 1;
    }
    std::string text;
    for (bool first = true; n != 0; first = false) {
        // The label and the length byte after it must both lie inside src.
        if (src.size() - at < n + 1) malformed();
        if (!first) text += '.';
        text += macRoman().decode(src.subspan(at, n));
        at += n;
        n = src[at++];
    }
    scope = std::move(text);
    return static_cast<int>(at - static_cast<std::size_t>(srcIndex));
}

std::int32_t Name::hashCode() const {
    std::uint32_t result = static_cast<std::uint32_t>(stringHash(name.value_or("")));
    result += 65599u * static_cast<std::uint32_t>(hexCode);
    result += 65599u * static_cast<std::uint32_t>(srcHashCode);
    if (scope && !scope->empty()) result += static_cast<std::uint32_t>(stringHash(*scope));
    return static_cast<std::int32_t>(result);
}

bool Name::equals(const Name& other) const {
    if (name != other.name || hexCode != other.hexCode) return false;
    return scope == other.scope;
}

std::string Name::toString() const {
    std::string n;
    if (!name) {
        n = "null";
    } else if (!name->empty() && (*name)[0] == 0x01) {
        // The master browser name: its control characters are shown as dots.
        std::u32string cps;
        for (std::size_t pos = 0; pos < name->size();) cps.push_back(cls::utf8::next(*name, pos));
        for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{14}})
            if (i < cps.size()) cps[i] = U'.';
        for (char32_t cp : cps) cls::utf8::append(n, cp);
    } else {
        n = *name;
    }
    n += "<" + util::Hexdump::toHexString(hexCode, 2) + ">";
    if (scope) n += "." + *scope;
    return n;
}

std::int32_t stringHash(std::string_view s) {
    std::uint32_t h = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t cp = cls::utf8::next(s, pos);
        if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            h = 31 * h + static_cast<std::uint32_t>(0xD800 + (v >> 10));
            h = 31 * h + static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF));
        } else {
            h = 31 * h + static_cast<std::uint32_t>(cp);
        }
    }
    return static_cast<std::int32_t>(h);
}

}  // namespace rivorido::netbios
