/*
 * Keeps one server's settings and session facts behind a mutex, and works out further answers from
 * the text properties. Plain accessors lock, then copy a value in or out, so callers do not hold
 * references into the object. Derived answers such as basePath() and serverOSType() fetch a
 * property through valueForKey() and work on the copy after the lock is released. A key whose
 * value could not be read is listed apart from the readable properties, and giving it a value
 * takes it off that list. The helpers at the top check and split the address as a URI.
 */
#include "core/ServerInfo.hpp"

#include "core/BrivexCrypto.hpp"

#include <cctype>
#include <cstring>

namespace bh {

namespace {

const std::string kAddrKey = "SMB_SERVER_ADDR_KEY";
const std::string kOsTypeKey = "SMB_SERVER_OS_TYPE";
const std::string kSharePointKey = "DAV_IS_SHAIREPOINT_SERVER";
const std::string kFtpProtocolKey = "SETTING_FTP_PROTOCOL_KEY";

// Changes A to Z only, whatever the locale; bytes of UTF-8 letters pass through unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Tries each start position in turn. An empty needle is found in any text, even an empty one.
bool containsIgnoringCase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerAscii(hay[i + k]) == lowerAscii(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// RFC 3986 character classes.
bool isUnreserved(char c) {
    // The cast matters: isalnum() is undefined for negative values, which bytes above 127 have
    // where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
// strchr() also finds the terminating NUL, so without the second test a NUL byte would count as a
// delimiter.
bool isSubDelim(char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0'; }
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
// -1 marks a character that is not a hex digit; validComponent() relies on it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every character belongs to `allowed` or starts a well-formed percent escape.
template <typename Pred>
bool validComponent(std::string_view s, Pred allowed) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both digits must be inside the text: "%41" passes, while "%4" and "%4G" fail.
            if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
            i += 2;
        } else if (!allowed(s[i])) {
            return false;
        }
    }
    return true;
}

// Splits "user:pw@host:8080" into user part, host and port and checks each by its own rule. An
// empty host and an empty port are both accepted.
bool validAuthority(std::string_view a) {
    // Splitting at the last "@" puts any earlier one in the user part, where it is refused unless
    // written as "%40".
    if (const auto at = a.rfind('@'); at != std::string_view::npos) {
        if (!validComponent(a.substr(0, at), [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
            return false;
        a.remove_prefix(at + 1);
    }
    std::string_view host = a;
    std::string_view port;
    // A bracketed address has colons of its own, so the port is looked for only after "]":
    // "[::1]:445" gives port 445.
    if (!a.empty() && a.front() == '[') {
        const auto close = a.find(']');
        if (close == std::string_view::npos) return false;
        const auto inside = a.substr(1, close - 1);
        for (const char c : inside)
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || isUnreserved(c) ||
                  isSubDelim(c)))
                return false;
        const auto after = a.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
        // The bracketed text has been checked already; an empty host passes the final test.
        host = {};
    } else if (const auto colon = a.rfind(':'); colon != std::string_view::npos) {
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
    }
    for (const char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return validComponent(host, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

// The percent-decoded path of a URI reference, or none when the text is not one.
std::optional<std::string> uriPath(std::string_view s) {
    // Scheme: a letter, then letters, digits, "+", "-" or "."; ends at the first ":".
    std::string_view rest = s;
    if (!s.empty() && std::isalpha(static_cast<unsigned char>(s.front()))) {
        std::size_t i = 1;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' ||
                                s[i] == '.'))
            ++i;
        if (i < s.size() && s[i] == ':') rest = s.substr(i + 1);
    }
    std::string_view fragment;
    // The fragment is cut before the query because it may contain "?" itself: in "a#b?c" there is
    // no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    // Only "//" introduces a host. With no "/" after it, the path is empty.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (!validAuthority(rest.substr(0, slash))) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    const auto queryChar = [](char c) { return isPchar(c) || c == '/' || c == '?'; };
    // Checked before decoding, so the loop below can count on two hex digits after each "%" and
    // needs no range test.
    if (!validComponent(rest, [](char c) { return isPchar(c) || c == '/'; }) || !validComponent(query, queryChar) ||
        !validComponent(fragment, queryChar))
        return std::nullopt;

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

}  // namespace

// The first character after white space decides alone: "yes", "True" and " 7" are true; "no", "0",
// "01" and blank text are false.
bool textBoolValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string ServerInfo::serverID() const {
    std::lock_guard lock(mutex_);
    return serverID_;
}
void ServerInfo::setServerID(std::string id) {
    std::lock_guard lock(mutex_);
    serverID_ = std::move(id);
}
std::int32_t ServerInfo::protocolType() const {
    std::lock_guard lock(mutex_);
    return protocolType_;
}
void ServerInfo::setProtocolType(std::int32_t type) {
    std::lock_guard lock(mutex_);
    protocolType_ = type;
}
std::optional<std::string> ServerInfo::displayName() const {
    std::lock_guard lock(mutex_);
    return displayName_;
}
void ServerInfo::setDisplayName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    displayName_ = std::move(name);
}
ServerInfo::Props ServerInfo::props() const {
    std::lock_guard lock(mutex_);
    return props_;
}
// Replaces the whole map. Unreadable keys that the new map does not contain stay listed, so they
// are not lost by an edit of the others.
void ServerInfo::setProps(Props props) {
    std::lock_guard lock(mutex_);
    props_ = std::move(props);
    for (const auto& [key, value] : props_) unreadable_.erase(key);
}

// Takes the fields under a single lock, so they belong together; separate getter calls could
// straddle a change by another thread.
ServerInfo::Snapshot ServerInfo::snapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{serverID_, protocolType_, displayName_, props_, unreadable_};
}

// Works on its own copy, so copying between two servers never holds both locks at once. The base
// path, nearby flags, session and support answers are left as they were.
void ServerInfo::assign(Snapshot fields) {
    std::lock_guard lock(mutex_);
    serverID_ = std::move(fields.serverID);
    protocolType_ = fields.protocolType;
    displayName_ = std::move(fields.displayName);
    props_ = std::move(fields.props);
    unreadable_ = std::move(fields.unreadable);
    // Keeps the rule that a key is either readable or unreadable; when a snapshot has it in both,
    // the readable value wins.
    for (const auto& [key, value] : props_) unreadable_.erase(key);
}

std::vector<std::string> ServerInfo::unreadableKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, value] : unreadable_) keys.push_back(key);
    return keys;
}

// Test and replacement share one lock. When two threads try to turn "YES" into "NO", one gets true
// and the other false, so follow-up work runs once. A missing key is not added.
bool ServerInfo::resetIfTrue(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    const auto it = props_.find(key);
    if (it == props_.end() || !textBoolValue(it->second)) return false;
    it->second = std::move(value);
    return true;
}

std::optional<std::string> ServerInfo::valueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = props_.find(key);
    if (it == props_.end()) return std::nullopt;
    return it->second;
}
void ServerInfo::setValue(std::optional<std::string> value, const std::string& key) {
    std::lock_guard lock(mutex_);
    // Done for removal too: an explicit change settles the key either way.
    unreadable_.erase(key);
    if (value)
        props_[key] = std::move(*value);
    else
        props_.erase(key);
}
void ServerInfo::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    unreadable_.erase(key);
    props_.erase(key);
}

// Reads the fields directly, as the lock is already held here.
std::string ServerInfo::description() const {
    std::lock_guard lock(mutex_);
    return "ServerInfo:protocalType=" + std::to_string(protocolType_) + ", account=" + serverID_;
}

// 0 stands both for a missing property and for a text that matches no word.
int ServerInfo::serverOSType() const {
    const auto os = valueForKey(kOsTypeKey);
    if (!os) return 0;
    // The order decides texts that name two systems.
    static constexpr std::pair<const char*, int> kTests[] = {
        {"Windows", 1}, {"Darwin", 3}, {"Linux", 2}, {"Unix", 4}, {"Apple", 5}, {"WDNAS", 6}, {"ToshibaNAS", 7},
    };
    // The first matching row wins, not the smallest number: "Apple Darwin" gives 3, since the
    // Darwin row comes before Apple.
    for (const auto& [word, type] : kTests)
        if (containsIgnoringCase(*os, word)) return type;
    return 0;
}

std::string ServerInfo::basePath() const {
    const auto address = valueForKey(kAddrKey);
    if (!address) return "";
    auto path = uriPath(*address);
    // Percent escapes can decode to any bytes, for example "%FF", so the result is checked as
    // UTF-8 only after decoding.
    if (!path ||
        !isValidUtf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(path->data()), path->size())))
        return "/";
    // The size test keeps a lone "/" whole. One slash is removed at most.
    if (path->size() > 1 && path->back() == '/') path->pop_back();
    if (path->empty()) return "/";
    return *path;
}

void ServerInfo::setBasePath(std::string path) {
    std::lock_guard lock(mutex_);
    basePath_ = std::move(path);
}

// Type 0 and nearby servers are refused, and other types are accepted. Type 6 alone depends on a
// further property.
bool ServerInfo::supportMediaStream() const {
    const int type = protocolType();
    if (type == 0 || isNearbyServer()) return false;
    if (type != 6) return true;
    const auto sharePoint = valueForKey(kSharePointKey);
    // Needs the word "YES" in any case; "1" or "true" does not count here, unlike in
    // textBoolValue().
    return !(sharePoint && equalsIgnoringCase(*sharePoint, "YES"));
}

// A missing or unknown value compares unequal to both names and falls through to 0.
int ServerInfo::ftpProtocol() const {
    const auto v = valueForKey(kFtpProtocolKey);
    if (v == "SETTING_PROTOCOL_FTPS") return 2;
    if (v == "SETTING_PROTOCOL_SFTP") return 1;
    return 0;
}

// The inverse of ftpProtocol(). Any number but 1 and 2 is stored as plain FTP and so reads back as
// 0.
void ServerInfo::setFtpProtocol(int protocol) {
    setValue(protocol == 2   ? "SETTING_PROTOCOL_FTPS"
             : protocol == 1 ? "SETTING_PROTOCOL_SFTP"
                             : "SETTING_PROTOCOL_FTP",
             kFtpProtocolKey);
}

bool ServerInfo::isNearbyServer() const {
    std::lock_guard lock(mutex_);
    return isNearbyServer_;
}
void ServerInfo::setIsNearbyServer(bool nearby) {
    std::lock_guard lock(mutex_);
    isNearbyServer_ = nearby;
}
std::int64_t ServerInfo::nearbyServerAppID() const {
    std::lock_guard lock(mutex_);
    return nearbyServerAppID_;
}
void ServerInfo::setNearbyServerAppID(std::int64_t id) {
    std::lock_guard lock(mutex_);
    nearbyServerAppID_ = id;
}
// The caller shares ownership, so a session in use stays alive even if setDavSession() replaces it
// meanwhile.
std::shared_ptr<void> ServerInfo::davSession() const {
    std::lock_guard lock(mutex_);
    return davSession_;
}
void ServerInfo::setDavSession(std::shared_ptr<void> session) {
    std::lock_guard lock(mutex_);
    davSession_ = std::move(session);
}
// None is kept apart from false, so an answer not yet recorded can be told from a no. The MFMT and
// UTF8 accessors below work the same way.
std::optional<bool> ServerInfo::supportMLSD() const {
    std::lock_guard lock(mutex_);
    return supportMLSD_;
}
void ServerInfo::setSupportMLSD(std::optional<bool> v) {
    std::lock_guard lock(mutex_);
    supportMLSD_ = v;
}
std::optional<bool> ServerInfo::supportMFMT() const {
    std::lock_guard lock(mutex_);
    return supportMFMT_;
}
void ServerInfo::setSupportMFMT(std::optional<bool> v) {
    std::lock_guard lock(mutex_);
    supportMFMT_ = v;
}
std::optional<bool> ServerInfo::supportUTF8() const {
    std::lock_guard lock(mutex_);
    return supportUTF8_;
}
void ServerInfo::setSupportUTF8(std::optional<bool> v) {
    std::lock_guard lock(mutex_);
    supportUTF8_ = v;
}
// None means no folder has been set, which differs from an empty path.
std::optional<std::string> ServerInfo::rootFolderPath() const {
    std::lock_guard lock(mutex_);
    return rootFolderPath_;
}
void ServerInfo::setRootFolderPath(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    rootFolderPath_ = std::move(path);
}

}  // namespace bh
