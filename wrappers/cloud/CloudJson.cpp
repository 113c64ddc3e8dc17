/*
 * Reads service answers without JSON exceptions: parse() turns bytes into a value, the getters
 * reach members through member(), and the type is checked before a value is read. parseTime() and
 * asciiDump() stand apart and convert times and header values.
 */
#include "wrappers/cloud/CloudJson.hpp"

#include <ctime>

namespace bh::cloud::json {

std::optional<Json> parse(std::string_view bytes) {
    Json v = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end()) return nullptr;
    // Points into the caller's object, so it must not be used after that object is destroyed or
    // changed.
    return &*it;
}

const Json* array(const Json& object, const char* key) {
    const Json* m = member(object, key);
    return m && m->is_array() ? m : nullptr;
}

std::optional<std::string> text(const Json& object, const char* key) {
    const Json* m = member(object, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::string textOr(const Json& object, const char* key, std::string fallback) {
    std::optional<std::string> t = text(object, key);
    return t ? *t : fallback;
}

std::optional<std::int64_t> int64(const Json& object, const char* key) {
    const Json* m = member(object, key);
    if (!m) return std::nullopt;
    if (m->is_number_integer()) {
        // A JSON number above INT64_MAX would wrap to a negative one in the conversion below.
        if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return m->get<std::int64_t>();
    }
    if (m->is_string()) {
        const std::string& s = m->get_ref<const std::string&>();
        // Numbers of up to 18 digits stay below INT64_MAX, about 9.2e18, so the sum below cannot
        // overflow. A sign is refused in the loop.
        if (s.empty() || s.size() > 18) return std::nullopt;
        std::int64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    }
    return std::nullopt;
}

bool boolean(const Json& object, const char* key) {
    const Json* m = member(object, key);
    return m && m->is_boolean() && m->get<bool>();
}

std::optional<std::int64_t> parseTime(std::string_view t) {
    auto digits = [&](std::size_t at, std::size_t n, int& out) {
        if (at + n > t.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    // The length test comes before the first direct index, so a short text is refused without
    // reading past its end.
    if (!digits(0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) ||
        t[16] != ':' || !digits(17, 2, s))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        int scale = 100;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // The weights run 100, 10, 1 and then 0, so digits past the third are dropped: ".1239"
            // gives 123.
            millis += (t[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
    }
    std::int64_t offset = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int oh, om;
        if (!digits(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Local time minus offset is UTC: 12:30:00+02:00 has an offset of 7200 seconds and becomes
        // 10:30:00.
        offset = (oh * 60 + om) * 60 * (t[i] == '+' ? 1 : -1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, unlike mktime, so the machine's time zone has no effect.
    const std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset;
    return secs * 1000 + millis;
}

// Invalid UTF-8 is replaced rather than raising an exception, and -1 keeps the text on one line.
std::string asciiDump(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace bh::cloud::json
