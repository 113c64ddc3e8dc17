#include "core/StringsFile.hpp"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

#include "platform/foundation/Files.hpp"

namespace bh {
namespace {

std::optional<std::string> utf16ToUtf8(std::span<const std::uint8_t> bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::vector<UChar> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
        units[i] = static_cast<UChar>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    if (units.empty()) return std::string();
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, units.data(), static_cast<int32_t>(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), needed, nullptr, units.data(), static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

bool validUtf8(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

void appendCodePoint(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, static_cast<std::size_t>(n));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unquotedChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    StringsFile::Result run() {
        StringsFile::Result result;
        StringsTable table;
        for (;;) {
            if (!skipBlanks()) return fail(result);
            if (pos_ >= s_.size()) break;
            std::string key, value;
            if (!token(key)) return fail(result);
            if (!skipBlanks()) return fail(result);
            if (pos_ < s_.size() && s_[pos_] == '=') {
                ++pos_;
                if (!skipBlanks()) return fail(result);
                if (!token(value)) return fail(result);
                if (!skipBlanks()) return fail(result);
            } else {
                value = key;  // "key"; stands for "key" = "key";
            }
            if (pos_ >= s_.size() || s_[pos_] != ';') {
                error_ = "expected ';'";
                return fail(result);
            }
            ++pos_;
            table.insert_or_assign(std::move(key), std::move(value));
        }
        result.table = std::move(table);
        return result;
    }

private:
    StringsFile::Result& fail(StringsFile::Result& result) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i)
            if (s_[i] == '\n') ++line;
        result.table.reset();
        result.error = error_ + " at line " + std::to_string(line);
        return result;
    }

    // Skips white space and comments; false on an unterminated block comment.
    bool skipBlanks() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                std::size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string::npos) {
                    error_ = "unterminated comment";
                    return false;
                }
                pos_ = end + 2;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                std::size_t end = s_.find('\n', pos_ + 2);
                pos_ = end == std::string::npos ? s_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    bool token(std::string& out) {
        if (pos_ >= s_.size()) {
            error_ = "unexpected end of text";
            return false;
        }
        if (s_[pos_] == '"') return quoted(out);
        std::size_t start = pos_;
        while (pos_ < s_.size() && unquotedChar(s_[pos_])) ++pos_;
        if (pos_ == start) {
            error_ = "unexpected character";
            return false;
        }
        out.assign(s_, start, pos_ - start);
        return true;
    }

    bool quoted(std::string& out) {
        ++pos_;  // opening quote
        UChar pendingHigh = 0;
        auto flushHigh = [&] {
            if (pendingHigh) appendCodePoint(out, 0xFFFD);
            pendingHigh = 0;
        };
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') {
                flushHigh();
                return true;
            }
            if (c != '\\') {
                flushHigh();
                out.push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            if (e == 'U' || e == 'u') {
                int value = 0, digits = 0;
                while (digits < 4 && pos_ < s_.size() && hexValue(s_[pos_]) >= 0) {
                    value = value * 16 + hexValue(s_[pos_++]);
                    ++digits;
                }
                if (digits == 0) {
                    error_ = "bad \\U escape";
                    return false;
                }
                UChar unit = static_cast<UChar>(value);
                if (U16_IS_LEAD(unit)) {
                    flushHigh();
                    pendingHigh = unit;
                } else if (U16_IS_TRAIL(unit)) {
                    if (pendingHigh) appendCodePoint(out, U16_GET_SUPPLEMENTARY(pendingHigh, unit));
                    else appendCodePoint(out, 0xFFFD);
                    pendingHigh = 0;
                } else {
                    flushHigh();
                    appendCodePoint(out, unit);
                }
                continue;
            }
            flushHigh();
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'v': out.push_back('\v'); break;
                default: out.push_back(e); break;  // \" \' \\ and anything else stand for themselves
            }
        }
        error_ = "unterminated string";
        return false;
    }

    const std::string& s_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::optional<std::string> StringsFile::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16ToUtf8(bytes.subspan(2), false);
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16ToUtf8(bytes.subspan(2), true);
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
    if (!validUtf8(bytes)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

StringsFile::Result StringsFile::parseText(const std::string& text) { return Parser(text).run(); }

StringsFile::Result StringsFile::parse(std::span<const std::uint8_t> bytes) {
    std::optional<std::string> text = decode(bytes);
    if (!text) return Result{std::nullopt, "bad text encoding"};
    return parseText(*text);
}

StringsFile::Result StringsFile::load(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (platform::foundation::readWholeFile(path, bytes)) return Result{std::nullopt, "cannot read " + path};
    return parse(bytes);
}

}  // namespace bh
