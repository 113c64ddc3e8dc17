#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ServerInfo.hpp"

namespace bh {

// The server's character set: the CFStringEncoding number the main application stores in
// "SETTING_FTP_SERVER_CHARSET", read through iconv.
inline constexpr std::uint32_t kCFStringEncodingUTF8 = 0x08000100;

class FtpCharset {
public:
    // The number of the setting when it names a known set, else UTF-8.
    static std::uint32_t encodingFromSetting(const std::optional<std::string>& setting);
    // The iconv name of a known number; none for others.
    static std::optional<std::string> iconvName(std::uint32_t encoding);

    explicit FtpCharset(std::uint32_t encoding = kCFStringEncodingUTF8);
    std::uint32_t encoding() const { return encoding_; }
    bool isUtf8() const { return encoding_ == kCFStringEncodingUTF8; }
    // UTF-8 text to the server's bytes; none when a character has no form there.
    std::optional<std::string> encode(std::string_view utf8) const;
    // The server's bytes to UTF-8; none when they are not valid there.
    std::optional<std::string> decode(std::string_view bytes) const;

    // For CURLOPT_URL: scheme and authority as given, the path in the server's set and
    // percent-escaped (everything but letters, digits and "-._~:/@*"). A path that cannot be
    // encoded there is escaped from its UTF-8 bytes instead, so no name ever goes unescaped.
    std::string cStringForURL(const std::optional<std::string>& url) const;
    // For a raw command: the server's bytes, else UTF-8; never escaped.
    std::string cStringForCmd(std::string_view text) const;

private:
    std::uint32_t encoding_;
};

// Percent-escapes bytes, keeping letters, digits and "-._~:/@*".
std::string ftpEscapeUrlBytes(std::string_view bytes);

// A command argument may not end the command early: CR, LF and NUL are refused.
bool ftpSafeCommandText(std::string_view text);
// An SFTP quote path in double quotes, with "\" and '"' escaped.
std::string sftpQuotedPath(std::string_view path);

// Who logs in, and how (from the connection's properties).
struct FtpCredentials {
    std::string user;
    std::optional<std::string> password;     // sent as the login password (CURLOPT_PASSWORD)
    std::optional<std::string> keyFile;      // SFTP private key (exists in "Documents")
    std::optional<std::string> keyPassword;  // unlocks the key
    bool keyNamed = false;                   // a key file is named in the settings
};

// The password of the anonymous login when none is saved.
inline constexpr const char* kFtpAnonymousPassword = "anonymous@";

FtpCredentials ftpCredentials(const ServerInfo::Props& props, bool sftp, const std::string& docFolder);

// The texts a failed command shows ("550" -> "Permission denied", ...).
std::string ftpCommandErrorText(std::string text, long curlCode);

struct FtpFeatures {
    bool mlsd = false;
    bool mfmt = false;
    bool utf8 = false;
};
FtpFeatures ftpParseFeat(std::string_view reply);

// The directory of the first "257" line, else "/".
std::string ftpParsePwd(std::string_view reply);

// The login folder from the working directory after login and the URL that was used.
std::string ftpRootFolderPath(std::string_view url, const std::string& cwd);

// The path of a full URL after its authority ("/" when there is none), as given.
std::string ftpUrlPath(std::string_view url);

}  // namespace bh
