#include "platform/cls/Properties.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>

#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"

namespace cls {

// Natural lines from either a stream (pulled as needed) or a text held in memory.
struct Properties::LineSource {
    io::InputStream* in = nullptr;
    std::string_view text;
    std::size_t textPos = 0;
    std::vector<std::uint8_t> buf;
    std::size_t bufPos = 0, bufLen = 0;
    bool eof = false;

    explicit LineSource(io::InputStream& s) : in(&s), buf(8192) {}
    explicit LineSource(std::string_view t) : text(t) {}

    // -1 at end.
    int get() {
        if (in == nullptr) return textPos < text.size() ? static_cast<unsigned char>(text[textPos++]) : -1;
        if (bufPos == bufLen) {
            if (eof) return -1;
            const int n = in->read(std::span<std::uint8_t>(buf));
            if (n <= 0) {
                eof = true;
                return -1;
            }
            bufPos = 0;
            bufLen = static_cast<std::size_t>(n);
        }
        return buf[bufPos++];
    }
    int peek() {
        if (in == nullptr) return textPos < text.size() ? static_cast<unsigned char>(text[textPos]) : -1;
        if (bufPos == bufLen) {
            const int c = get();
            if (c < 0) return -1;
            --bufPos;
            return c;
        }
        return buf[bufPos];
    }
    // One natural line without its terminator (\n, \r or \r\n); false at end of input.
    bool naturalLine(std::string& line) {
        line.clear();
        int c = get();
        if (c < 0) return false;
        while (c >= 0 && c != '\n' && c != '\r') {
            line += static_cast<char>(c);
            c = get();
        }
        if (c == '\r' && peek() == '\n') get();
        return true;
    }
};

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::size_t skipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && isBlank(s[i])) ++i;
    return i;
}

std::size_t trailingBackslashes(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
    return n;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Resolves escapes; the text itself is UTF-8, \u escapes are UTF-16 units that may pair up.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char16_t pendingHigh = 0;
    auto flushHigh = [&] {
        if (pendingHigh != 0) utf8::append(out, utf8::kReplacement);
        pendingHigh = 0;
    };
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            // A lone backslash at the very end is dropped.
            flushHigh();
            if (s[i] != '\\') out += s[i];
            ++i;
            continue;
        }
        const char c = s[i + 1];
        i += 2;
        if (c == 'u') {
            if (i + 4 > s.size()) throw IllegalArgumentException("Malformed \\uxxxx encoding.");
            unsigned v = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hexValue(s[i + k]);
                if (h < 0) throw IllegalArgumentException("Malformed \\uxxxx encoding.");
                v = (v << 4) | static_cast<unsigned>(h);
            }
            i += 4;
            const auto unit = static_cast<char16_t>(v);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                flushHigh();
                pendingHigh = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (pendingHigh != 0) {
                    utf8::append(out, 0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
                    pendingHigh = 0;
                } else {
                    utf8::append(out, utf8::kReplacement);
                }
            } else {
                flushHigh();
                utf8::append(out, unit);
            }
            continue;
        }
        flushHigh();
        switch (c) {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'f': out += '\f'; break;
            default: out += c; break;
        }
    }
    flushHigh();
    return out;
}

void appendUnitEscape(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void appendCodePointEscaped(std::string& out, char32_t cp) {
    if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        appendUnitEscape(out, 0xD800 + (v >> 10));
        appendUnitEscape(out, 0xDC00 + (v & 0x3FF));
    } else {
        appendUnitEscape(out, cp);
    }
}

// Keys escape every blank; values only a leading one (the reader skips blanks before a value).
std::string escape(std::string_view s, bool isKey) {
    std::string out;
    out.reserve(s.size() + 8);
    bool first = true;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = utf8::next(s, i);
        switch (cp) {
            case ' ':
                if (isKey || first) out += '\\';
                out += ' ';
                break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\f': out += "\\f"; break;
            case '=':
            case ':':
            case '#':
            case '!':
                out += '\\';
                out += static_cast<char>(cp);
                break;
            default:
                if (cp < 0x20 || cp > 0x7E)
                    appendCodePointEscaped(out, cp);
                else
                    out += static_cast<char>(cp);
        }
        first = false;
    }
    return out;
}

std::string dateComment() {
    const std::time_t now = static_cast<std::time_t>(System::currentTimeMillis() / 1000);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Z %Y", &tm);
    return std::string(buf, n);
}

// Every line of the header becomes a comment line of its own, so a header can never add an
// entry. Non-ASCII characters are escaped as in entries, keeping the file ASCII.
void appendComments(std::string& out, std::string_view comments, const std::string& nl) {
    out += '#';
    for (std::size_t i = 0; i < comments.size();) {
        const char c = comments[i];
        if (c == '\r' || c == '\n') {
            ++i;
            if (c == '\r' && i < comments.size() && comments[i] == '\n') ++i;
            out += nl;
            if (i >= comments.size() || (comments[i] != '#' && comments[i] != '!')) out += '#';
            continue;
        }
        const char32_t cp = utf8::next(comments, i);
        if (cp < 0x20 || cp > 0x7E)
            appendCodePointEscaped(out, cp);
        else
            out += static_cast<char>(cp);
    }
    out += nl;
}

}  // namespace

Properties::Properties(const Properties& other) {
    std::lock_guard lk(other.m_);
    map_ = other.map_;
    defaults_ = other.defaults_;
}

Properties& Properties::operator=(const Properties& other) {
    if (this == &other) return *this;
    std::scoped_lock lk(m_, other.m_);
    map_ = other.map_;
    defaults_ = other.defaults_;
    return *this;
}

std::optional<std::string> Properties::setProperty(std::string_view key, std::string_view value) {
    std::lock_guard lk(m_);
    auto it = map_.find(key);
    if (it == map_.end()) {
        map_.emplace(std::string(key), std::string(value));
        return std::nullopt;
    }
    std::string old = std::move(it->second);
    it->second = std::string(value);
    return old;
}

std::optional<std::string> Properties::remove(std::string_view key) {
    std::lock_guard lk(m_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    std::string old = std::move(it->second);
    map_.erase(it);
    return old;
}

void Properties::clear() {
    std::lock_guard lk(m_);
    map_.clear();
}

std::optional<std::string> Properties::get(std::string_view key) const {
    std::lock_guard lk(m_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Properties::getProperty(std::string_view key) const {
    if (auto own = get(key)) return own;
    // defaults_ is fixed at construction (only assignment replaces it, under the lock).
    std::shared_ptr<const Properties> d;
    {
        std::lock_guard lk(m_);
        d = defaults_;
    }
    return d ? d->getProperty(key) : std::nullopt;
}

std::string Properties::getProperty(std::string_view key, std::string_view def) const {
    auto v = getProperty(key);
    return v ? *v : std::string(def);
}

bool Properties::containsKey(std::string_view key) const {
    std::lock_guard lk(m_);
    return map_.find(key) != map_.end();
}

std::size_t Properties::size() const {
    std::lock_guard lk(m_);
    return map_.size();
}

bool Properties::empty() const { return size() == 0; }

std::vector<std::string> Properties::keys() const {
    std::lock_guard lk(m_);
    std::vector<std::string> out;
    out.reserve(map_.size());
    for (const auto& [k, v] : map_) out.push_back(k);
    return out;
}

std::vector<std::string> Properties::propertyNames() const {
    std::shared_ptr<const Properties> d;
    std::set<std::string> names;
    {
        std::lock_guard lk(m_);
        for (const auto& [k, v] : map_) names.insert(k);
        d = defaults_;
    }
    if (d)
        for (auto& n : d->propertyNames()) names.insert(std::move(n));
    return {names.begin(), names.end()};
}

std::map<std::string, std::string, std::less<>> Properties::entries() const {
    std::lock_guard lk(m_);
    return map_;
}

void Properties::loadFrom(LineSource& src) {
    std::string natural, logical;
    while (src.naturalLine(natural)) {
        std::size_t start = skipBlanks(natural, 0);
        if (start == natural.size()) continue;  // blank line
        if (natural[start] == '#' || natural[start] == '!') continue;

        // Join continuation lines; a continued line drops its final backslash.
        logical.assign(natural, start);
        while (trailingBackslashes(logical) % 2 == 1) {
            logical.pop_back();
            if (!src.naturalLine(natural)) break;
            logical.append(natural, skipBlanks(natural, 0));
        }

        // The key ends at the first unescaped '=', ':' or blank.
        std::size_t keyEnd = 0;
        bool escaped = false, hasSeparator = false;
        std::size_t valueStart = logical.size();
        for (; keyEnd < logical.size(); ++keyEnd) {
            const char c = logical[keyEnd];
            if (!escaped && (c == '=' || c == ':')) {
                valueStart = keyEnd + 1;
                hasSeparator = true;
                break;
            }
            if (!escaped && isBlank(c)) {
                valueStart = keyEnd + 1;
                break;
            }
            escaped = c == '\\' ? !escaped : false;
        }
        // Blanks, then one '=' or ':' when the key ended at a blank, then blanks again.
        valueStart = skipBlanks(logical, valueStart);
        if (!hasSeparator && valueStart < logical.size() && (logical[valueStart] == '=' || logical[valueStart] == ':'))
            valueStart = skipBlanks(logical, valueStart + 1);

        const std::string_view line(logical);
        std::string key = unescape(utf8::sanitize(line.substr(0, keyEnd)));
        std::string value = unescape(utf8::sanitize(line.substr(valueStart)));
        std::lock_guard lk(m_);
        map_.insert_or_assign(std::move(key), std::move(value));
    }
}

void Properties::load(io::InputStream& in) {
    LineSource src(in);
    loadFrom(src);
}

void Properties::load(std::string_view text) {
    LineSource src(text);
    loadFrom(src);
}

std::string Properties::store(std::optional<std::string_view> comments) const {
    const std::string nl = System::lineSeparator();
    std::string out;
    if (comments) appendComments(out, *comments, nl);
    out += '#';
    out += dateComment();
    out += nl;
    for (const auto& [k, v] : entries()) {
        out += escape(k, true);
        out += '=';
        out += escape(v, false);
        out += nl;
    }
    return out;
}

void Properties::store(io::OutputStream& out, std::optional<std::string_view> comments) const {
    const std::string text = store(comments);
    out.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    out.flush();
}

void Properties::list(io::PrintStream& out) const {
    std::string text = "-- listing properties --";
    text += out.lineSeparator();
    for (const auto& name : propertyNames()) {
        text += name;
        text += '=';
        text += getProperty(name).value_or("");
        text += out.lineSeparator();
    }
    out.print(text);
}

}  // namespace cls
