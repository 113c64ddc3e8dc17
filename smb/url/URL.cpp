#include "smb/url/URL.hpp"

#include <cctype>

#include "platform/cls/Exceptions.hpp"
#include "smb/url/MalformedURLException.hpp"
#include "smb/url/URLStreamHandler.hpp"

namespace brivex::net {

namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

const std::string& URL::empty() noexcept {
    static const std::string none;
    return none;
}

bool URL::isValidProtocol(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

URL::URL(const URL* context, std::string_view spec, std::shared_ptr<URLStreamHandler> handler) {
    const std::string original(spec);
    try {
        int limit = static_cast<int>(spec.size());
        int start = 0;
        bool isRelative = false;
        if (spec.size() >= 4 && equalsIgnoreCaseAscii(spec.substr(0, 4), "url:")) start = 4;
        const bool isRef = start < static_cast<int>(spec.size()) && spec[static_cast<std::size_t>(start)] == '#';

        std::optional<std::string> newProtocol;
        if (!isRef && start < limit) {
            for (int i = start; i < limit; ++i) {
                const char c = spec[static_cast<std::size_t>(i)];
                if (c == '/') break;
                if (c == ':') {
                    std::string s = lowerAscii(spec.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
                    if (isValidProtocol(s)) {
                        newProtocol = std::move(s);
                        start = i + 1;
                    }
                    break;
                }
            }
        }
        protocol_ = newProtocol;

        if (context != nullptr && (!newProtocol || equalsIgnoreCaseAscii(*newProtocol, context->protocol_.value_or("")))) {
            if (!handler) handler = context->handler_;
            if (context->path_ && !context->path_->empty() && (*context->path_)[0] == '/') newProtocol.reset();
            if (!newProtocol) {
                protocol_ = context->protocol_;
                authority_ = context->authority_;
                userInfo_ = context->userInfo_;
                host_ = context->host_;
                port_ = context->port_;
                file_ = context->file_;
                path_ = context->path_;
                isRelative = true;
            }
        }

        if (!protocol_) throw MalformedURLException("no protocol: " + original);
        if (!handler) throw MalformedURLException("unknown protocol, need handler: " + *protocol_);
        handler_ = handler;

        const std::size_t hash = spec.find('#', static_cast<std::size_t>(start));
        if (hash != std::string_view::npos) {
            ref_ = std::string(spec.substr(hash + 1, static_cast<std::size_t>(limit) - hash - 1));
            limit = static_cast<int>(hash);
        }
        if (isRelative && start == limit) {
            query_ = context->query_;
            if (!ref_) ref_ = context->ref_;
        }
        handler_->parseURL(*this, original, start, limit);
    } catch (const MalformedURLException&) {
        throw;
    } catch (const cls::Throwable& e) {
        throw MalformedURLException(e.getMessage(), e.clone());
    }
}

URL::URL(const URL& o) {
    std::lock_guard g(o.lock_);
    protocol_ = o.protocol_;
    host_ = o.host_;
    port_ = o.port_;
    handler_ = o.handler_;
    file_ = o.file_;
    query_ = o.query_;
    authority_ = o.authority_;
    path_ = o.path_;
    userInfo_ = o.userInfo_;
    ref_ = o.ref_;
    hostAddress_ = o.hostAddress_;
}

URL& URL::operator=(const URL& o) {
    if (this == &o) return *this;
    URL copy(o);
    std::lock_guard g(lock_);
    protocol_ = std::move(copy.protocol_);
    host_ = std::move(copy.host_);
    port_ = copy.port_;
    handler_ = std::move(copy.handler_);
    file_ = std::move(copy.file_);
    query_ = std::move(copy.query_);
    authority_ = std::move(copy.authority_);
    path_ = std::move(copy.path_);
    userInfo_ = std::move(copy.userInfo_);
    ref_ = std::move(copy.ref_);
    hostAddress_ = std::move(copy.hostAddress_);
    return *this;
}

void URL::set(std::optional<std::string> protocol, std::string host, int port, std::optional<std::string> authority,
              std::optional<std::string> userInfo, std::string path, std::optional<std::string> query,
              std::optional<std::string> ref) {
    std::lock_guard g(lock_);
    protocol_ = std::move(protocol);
    host_ = std::move(host);
    port_ = port;
    file_ = query ? path + "?" + *query : path;
    userInfo_ = std::move(userInfo);
    path_ = std::move(path);
    ref_ = std::move(ref);
    hostAddress_.reset();
    query_ = std::move(query);
    authority_ = std::move(authority);
}

std::string URL::authorityWithoutPassword(const std::string& authority, const std::optional<std::string>& userInfo) {
    if (!userInfo) return authority;
    const std::size_t colon = userInfo->find(':');
    if (colon == std::string::npos) return authority;
    // The user info is the text before the first "@" of the authority.
    return userInfo->substr(0, colon) + authority.substr(userInfo->size());
}

std::string URL::toString() const {
    std::lock_guard g(lock_);
    std::string s = protocol_.value_or("") + ":";
    if (authority_) s += "//" + authorityWithoutPassword(*authority_, userInfo_);
    s += file_;
    if (ref_) s += "#" + *ref_;
    return s;
}

}  // namespace brivex::net
