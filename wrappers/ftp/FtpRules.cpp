/*
 * Holds the text rules between the wrapper and the servers: character sets, URL and command
 * escaping, the choice of login, and the reading of FEAT and PWD replies. Nothing here talks to a
 * server; ftpCredentials alone touches the disk, to see whether a key file exists. FtpCharset
 * checks its number against one table on construction, and its conversions are strict, with the
 * fallback for unconvertible text left to cStringForURL and cStringForCmd.
 */
#include "wrappers/ftp/FtpRules.hpp"

#include <curl/curl.h>
#include <iconv.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/StringUtils.hpp"
#include "wrappers/lan/FtpListParser.hpp"

namespace bh {
namespace {

// The constructor and encodingFromSetting accept just the numbers listed here, so a new row is
// enough to make a set selectable. 0 is a real entry, not a mark for "unset".
constexpr std::array<std::pair<std::uint32_t, const char*>, 23> kCharsets = {{
    {kCFStringEncodingUTF8, "UTF-8"}, {0, "MACINTOSH"},     {0x201, "ISO-8859-1"}, {0x202, "ISO-8859-2"},
    {0x205, "ISO-8859-5"},            {0x500, "CP1252"},    {0x501, "CP1250"},     {0x502, "CP1251"},
    {0x420, "CP932"},                 {0x421, "CP936"},     {0x422, "CP949"},      {0x423, "CP950"},
    {0x631, "GBK"},                   {0x632, "GB18030"},   {0x920, "EUC-JP"},     {0x930, "EUC-CN"},
    {0x940, "EUC-KR"},                {0xA01, "SHIFT_JIS"}, {0xA02, "KOI8-R"},     {0xA03, "BIG5"},
    {0xA06, "BIG5-HKSCS"},            {0xA08, "KOI8-U"},    {0x600, "ASCII"},
}};

// Strict conversion: none on any byte the target cannot take or the source does not allow.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string src(in);
    std::string out;
    std::array<char, 4096> buf{};
    char* inp = src.data();
    std::size_t inLeft = src.size();
    bool ok = true;
    // iconv stops with E2BIG when the 4096-byte buffer is full and has by then moved inp and
    // inLeft on, so the next turn continues where it stopped. A character cut off at the end of
    // the input counts as an error. Empty input gives an empty string.
    while (inLeft > 0) {
        char* outp = buf.data();
        std::size_t outLeft = buf.size();
        const std::size_t r = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
        // glibc counts reversible-only conversions; a replaced character is a failure here.
        if (r != static_cast<std::size_t>(-1) && r > 0) {
            ok = false;
            break;
        }
    }
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// "%" is not kept, so a name that contains "%20" goes out as "%2520" and is not decoded into a
// space. "/" stays, as it separates folders.
bool keptInUrl(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case ':': case '/': case '@': case '*': return true;
        default: return false;
    }
}

std::optional<std::string> nonEmpty(const ServerInfo::Props& props, const char* key) {
    auto it = props.find(key);
    if (it == props.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

}  // namespace

// "1280" is 0x500 and selects CP1252; "12x", an unlisted number or one beyond 32 bits gives UTF-8.
// strtoull turns "-1" into its largest value, which the range test catches.
std::uint32_t FtpCharset::encodingFromSetting(const std::optional<std::string>& setting) {
    if (!setting || setting->empty()) return kCFStringEncodingUTF8;
    const std::string t = StringUtils::trim(*setting);
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
    if (errno != 0 || end == t.c_str() || *end != '\0' || v > 0xFFFFFFFFULL) return kCFStringEncodingUTF8;
    const auto n = static_cast<std::uint32_t>(v);
    return iconvName(n) ? n : kCFStringEncodingUTF8;
}

std::optional<std::string> FtpCharset::iconvName(std::uint32_t encoding) {
    for (const auto& [n, name] : kCharsets)
        if (n == encoding) return std::string(name);
    return std::nullopt;
}

// encode and decode dereference iconvName(encoding_) without a test, which holds because no
// unlisted number gets past this line.
FtpCharset::FtpCharset(std::uint32_t encoding) : encoding_(iconvName(encoding) ? encoding : kCFStringEncodingUTF8) {}

std::optional<std::string> FtpCharset::encode(std::string_view utf8) const {
    const std::string name = *iconvName(encoding_);
    if (isUtf8()) {
        // The conversion onto itself just tests that the bytes are valid UTF-8; its output is
        // dropped.
        if (!convert("UTF-8", "UTF-8", utf8)) return std::nullopt;
        return std::string(utf8);
    }
    return convert(name.c_str(), "UTF-8", utf8);
}

std::optional<std::string> FtpCharset::decode(std::string_view bytes) const {
    const std::string name = *iconvName(encoding_);
    return convert("UTF-8", name.c_str(), bytes);
}

std::string ftpEscapeUrlBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Without this cast a byte above 0x7F could be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (keptInUrl(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string FtpCharset::cStringForURL(const std::optional<std::string>& url) const {
    if (!url) return {};
    const std::string& u = *url;
    std::size_t pathStart = 0;
    if (const std::size_t scheme = u.find("://"); scheme != std::string::npos) {
        pathStart = u.find('/', scheme + 3);
        if (pathStart == std::string::npos) return u;  // only scheme and authority
    }
    const std::string_view path = std::string_view(u).substr(pathStart);
    const std::optional<std::string> encoded = encode(path);
    const std::string_view bytes = encoded && !(encoded->empty() && !path.empty()) ? std::string_view(*encoded) : path;
    return u.substr(0, pathStart) + ftpEscapeUrlBytes(bytes);
}

std::string FtpCharset::cStringForCmd(std::string_view text) const {
    if (auto e = encode(text)) return *e;
    return std::string(text);
}

// The length is given because the NUL would otherwise end the set of characters after CR and LF.
bool ftpSafeCommandText(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string sftpQuotedPath(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

FtpCredentials ftpCredentials(const ServerInfo::Props& props, bool sftp, const std::string& docFolder) {
    FtpCredentials c;
    // User and password fall back separately, and an empty value counts as absent.
    c.user = nonEmpty(props, "SMB_TEMP_LOGIN_NAME_KEY").value_or(nonEmpty(props, "SMB_USER_NAME_KEY").value_or(""));
    std::string password =
        nonEmpty(props, "SMB_TEMP_LOGIN_PASSWD_KEY").value_or(nonEmpty(props, "SMB_PASSWORD_KEY_2").value_or(""));
    if (c.user.empty()) {
        c.user = "anonymous";
        if (password.empty()) password = kFtpAnonymousPassword;
    }
    const std::optional<std::string> key = nonEmpty(props, "SETTING_SFTP_PRIVATE_KEY_FILE_PATH");
    // A named key keeps the password from being sent as the login password; it can then only
    // unlock the key. keyNamed set with keyFile empty means that no regular file was found there,
    // or that the connection is not SFTP.
    c.keyNamed = key.has_value();
    if (!password.empty() && !c.keyNamed) c.password = password;
    if (sftp && key) {
        const std::string path = StringUtils::stringByAppendingPathComponent(docFolder, *key);
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            c.keyFile = path;
            if (!password.empty()) c.keyPassword = password;
        }
    }
    return c;
}

std::string ftpCommandErrorText(std::string text, long curlCode) {
    // Each test sees the text the one before left: once "550" has become "Permission denied", the
    // later searches find nothing. A timeout overrides them all.
    if (text.find("550") != std::string::npos) text = "Permission denied";
    if (text.find("530") != std::string::npos) text = "Access denied";
    if (text.find("QUOT command failed with 500") != std::string::npos)
        text = "Failed to execute command on server with error code 500";
    if (curlCode == CURLE_OPERATION_TIMEDOUT) text = "Operation Time Out";
    return text;
}

FtpFeatures ftpParseFeat(std::string_view reply) {
    FtpFeatures f;
    for (const std::string& raw : FtpListParser::splitLines(reply)) {
        const std::string line = StringUtils::trim(raw);
        // MLST is matched as a prefix because its line goes on with a list of facts, and it stands
        // for MLSD as well.
        if (StringUtils::equalsIgnoreCase(line, std::string_view("MLSD")) || line.starts_with("MLST")) f.mlsd = true;
        if (StringUtils::equalsIgnoreCase(line, std::string_view("UTF8"))) f.utf8 = true;
        if (StringUtils::equalsIgnoreCase(line, std::string_view("MFMT"))) f.mfmt = true;
    }
    return f;
}

std::string ftpParsePwd(std::string_view reply) {
    for (const std::string& line : FtpListParser::splitLines(reply)) {
        if (!StringUtils::trim(line).starts_with("257") || line.size() <= 5) continue;
        // In `257 "/home/bob" is current` the path starts at index 5 and the last quote is at 14,
        // so 9 characters are taken.
        const std::size_t q = line.rfind('"');
        if (q == std::string::npos || q < 5) return "/";
        return line.substr(5, q - 5);
    }
    return "/";
}

std::string ftpRootFolderPath(std::string_view url, const std::string& cwd) {
    const std::optional<std::string> rel = StringUtils::relativePath(url);
    if (!rel) return cwd;
    if (*rel == cwd) return "/";
    if (*rel == "/") return cwd;
    // With a relative path of "/docs", a working directory of "/home/bob/docs" gives "/home/bob".
    if (cwd.ends_with(*rel)) return cwd.substr(0, cwd.find(*rel));
    return cwd;
}

std::string ftpUrlPath(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos) return "/";
    return std::string(url.substr(slash));
}

}  // namespace bh
