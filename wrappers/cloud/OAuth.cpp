#include "wrappers/cloud/OAuth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/Paths.hpp"
#include "platform/log/Log.hpp"
#include "wrappers/cloud/CloudJson.hpp"
#include "wrappers/cloud/SecretStore.hpp"

namespace bh::cloud {
namespace {

std::mutex g_promptMutex;
SignInPrompt g_prompt;

std::optional<std::string> defaultPrompt(const std::string& address, LoopbackRedirectListener& listener) {
    std::fprintf(stderr, "Open this address in a browser to sign in:\n%s\n"
                         "Waiting for the browser, or paste the address it was sent to:\n", address.c_str());
    return listener.wait(5 * 60 * 1000, 0);
}

// The query value of `name` in a URL's query text, decoded.
std::optional<std::string> queryValue(const std::string& query, const std::string& name) {
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        const std::string key = CloudHttp::unescape(pair.substr(0, eq));
        if (key == name) {
            std::string v = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
            for (char& c : v)
                if (c == '+') c = ' ';
            return CloudHttp::unescape(v);
        }
        at = end + 1;
    }
    return std::nullopt;
}

struct UrlParts {
    Origin origin;
    std::string path;
    std::string query;
};

std::optional<UrlParts> splitUrl(const std::string& url) {
    const std::optional<Origin> o = originOf(url);
    if (!o) return std::nullopt;
    UrlParts p;
    p.origin = *o;
    const std::size_t scheme = url.find("://");
    std::size_t pathAt = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::string rest = pathAt == std::string::npos ? std::string("/") : url.substr(pathAt);
    const std::size_t hash = rest.find('#');
    if (hash != std::string::npos) rest.resize(hash);
    const std::size_t q = rest.find('?');
    p.path = rest.substr(0, q);
    if (q != std::string::npos) p.query = rest.substr(q + 1);
    if (p.path.empty()) p.path = "/";
    return p;
}

OAuthClient clientFromJson(const Json& o) {
    OAuthClient c;
    c.clientId = json::textOr(o, "client_id");
    c.clientSecret = json::textOr(o, "client_secret");
    c.redirectUri = json::textOr(o, "redirect_uri");
    c.scope = json::textOr(o, "scope");
    return c;
}

}  // namespace

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string TokenSet::toJson() const {
    Json o = {{"access_token", accessToken}, {"refresh_token", refreshToken}, {"token_type", tokenType},
              {"scope", scope}, {"email", email}, {"client_id", clientId}, {"expires_at", expiresAt}};
    return o.dump();
}

std::optional<TokenSet> TokenSet::fromJson(std::string_view text) {
    const std::optional<Json> o = json::parse(text);
    if (!o || !o->is_object()) return std::nullopt;
    TokenSet t;
    t.accessToken = json::textOr(*o, "access_token");
    t.refreshToken = json::textOr(*o, "refresh_token");
    t.tokenType = json::textOr(*o, "token_type");
    t.scope = json::textOr(*o, "scope");
    t.email = json::textOr(*o, "email");
    t.clientId = json::textOr(*o, "client_id");
    t.expiresAt = json::int64(*o, "expires_at").value_or(0);
    if (t.accessToken.empty() && t.refreshToken.empty()) return std::nullopt;
    return t;
}

std::optional<TokenSet> decodeTokenAnswer(std::string_view body, std::int64_t nowMs) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    TokenSet t;
    t.accessToken = json::textOr(*o, "access_token");
    if (t.accessToken.empty()) return std::nullopt;
    t.refreshToken = json::textOr(*o, "refresh_token");
    t.tokenType = json::textOr(*o, "token_type", "bearer");
    t.scope = json::textOr(*o, "scope");
    const std::optional<std::int64_t> expiresIn = json::int64(*o, "expires_in");
    if (expiresIn && *expiresIn > 0 && *expiresIn < (std::int64_t{1} << 40)) t.expiresAt = nowMs + *expiresIn * 1000;
    return t;
}

const char* OAuthClient::serviceKey(Service service) {
    switch (service) {
        case Service::Dropbox: return "dropbox";
        case Service::GoogleDrive: return "googledrive";
        case Service::Box: return "box";
        case Service::OneDrive: return "onedrive";
    }
    return "";
}

std::optional<OAuthClient> OAuthClient::load(Service service) {
    std::string path;
    if (const char* env = std::getenv("BRAMBLEHOUSE_CLOUD_CLIENTS"); env && *env) {
        path = env;
    } else if (const std::optional<std::string> c = platform::foundation::containerPath()) {
        path = *c + "/myDoc/cloud_clients.json";
    }
    if (!path.empty()) {
        if (const std::optional<std::string> text = readPrivateFile(path)) {
            const std::optional<Json> o = json::parse(*text);
            if (o) {
                if (const Json* entry = json::member(*o, serviceKey(service)); entry && entry->is_object()) {
                    OAuthClient c = clientFromJson(*entry);
                    if (!c.clientId.empty()) return c;
                }
            }
        }
    }
    if (const std::optional<SecretStore> store = SecretStore::standard()) {
        if (const std::optional<std::string> item = store->load(std::string("CloudClient_") + serviceKey(service))) {
            const std::optional<Json> o = json::parse(*item);
            if (o && o->is_object()) {
                OAuthClient c = clientFromJson(*o);
                if (!c.clientId.empty()) return c;
            }
        }
    }
    return std::nullopt;
}

// ---- Listener

LoopbackRedirectListener::LoopbackRedirectListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::string LoopbackRedirectListener::redirectUri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/callback";
}

std::optional<std::string> LoopbackRedirectListener::wait(int timeoutMs, int pasteFd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string pasted;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {pasteFd, POLLIN, 0}};
        const int n = ::poll(fds, pasteFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (pasteFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char c;
            const ssize_t r = ::read(pasteFd, &c, 1);
            if (r <= 0) return pasted.empty() ? std::nullopt : std::optional<std::string>(pasted);
            if (c == '\n') {
                while (!pasted.empty() && (pasted.back() == '\r' || pasted.back() == ' ')) pasted.pop_back();
                if (!pasted.empty()) return pasted;
            } else if (pasted.size() < 8192) {
                pasted += c;
            }
            continue;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string head;
        char buf[1024];
        while (head.find("\r\n") == std::string::npos && head.size() < 8192) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0) break;
            head.append(buf, static_cast<std::size_t>(r));
        }
        static const char page[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 40\r\n\r\n"
            "Signed in. You may close this window.\r\n\r\n";
        (void)!::send(c, page, sizeof page - 1, MSG_NOSIGNAL);
        ::close(c);
        // "GET /callback?code=...&state=... HTTP/1.1"
        const std::size_t sp1 = head.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
        if (sp2 == std::string::npos || head.compare(0, sp1, "GET") != 0) continue;
        const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        if (target.empty() || target[0] != '/') continue;
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }
}

// ---- Flow

OAuthFlow::OAuthFlow(Service service, OAuthClient client, std::string redirectUri)
    : service_(service), client_(std::move(client)), redirectUri_(std::move(redirectUri)), state_(randomHex(16)) {}

std::string OAuthFlow::authorizationAddress() const {
    std::vector<std::pair<std::string, std::string>> q = {
        {"response_type", "code"}, {"client_id", client_.clientId}, {"redirect_uri", redirectUri_}, {"state", state_}};
    if (!client_.scope.empty()) q.emplace_back("scope", client_.scope);
    return CloudEndpoints::current(service_).authorize + "?" + CloudHttp::formEncode(q);
}

std::optional<std::string> OAuthFlow::codeFromRedirect(const std::string& redirect, std::string& why) const {
    const std::optional<UrlParts> got = splitUrl(redirect);
    const std::optional<UrlParts> want = splitUrl(redirectUri_);
    if (!got || !want || got->origin != want->origin || got->path != want->path) {
        why = "The sign-in answered to another address.";
        return std::nullopt;
    }
    const std::optional<std::string> state = queryValue(got->query, "state");
    if (!state || state_.empty() || *state != state_) {
        why = "The sign-in answer does not belong to this sign-in.";
        return std::nullopt;
    }
    if (const std::optional<std::string> error = queryValue(got->query, "error")) {
        why = "The sign-in was refused: " + *error;
        return std::nullopt;
    }
    const std::optional<std::string> code = queryValue(got->query, "code");
    if (!code || code->empty()) {
        why = "The sign-in answer carries no code.";
        return std::nullopt;
    }
    return code;
}

std::optional<TokenSet> OAuthFlow::exchange(const std::string& code, std::string& why) const {
    std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "authorization_code"},
                                                             {"code", code},
                                                             {"redirect_uri", redirectUri_},
                                                             {"client_id", client_.clientId}};
    if (!client_.clientSecret.empty()) form.emplace_back("client_secret", client_.clientSecret);
    HttpRequest r;
    r.method = "POST";
    r.url = CloudEndpoints::current(service_).token;
    r.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    r.body = CloudHttp::formEncode(form);
    const HttpResponse a = CloudHttp::perform(service_, r);
    if (!a.ok()) {
        why = "The code exchange failed: " + describeFailure(a);
        return std::nullopt;
    }
    std::optional<TokenSet> t = decodeTokenAnswer(a.body, nowMillis());
    if (!t) {
        why = "The code exchange gave no token.";
        return std::nullopt;
    }
    t->clientId = client_.clientId;
    return t;
}

SignInPrompt setSignInPrompt(SignInPrompt prompt) {
    std::lock_guard lock(g_promptMutex);
    std::swap(g_prompt, prompt);
    return prompt;
}

std::optional<TokenSet> runBrowserSignIn(Service service, std::string& why) {
    const std::optional<OAuthClient> client = OAuthClient::load(service);
    if (!client) {
        why = std::string("No client registration for ") + OAuthClient::serviceKey(service) + ".";
        return std::nullopt;
    }
    LoopbackRedirectListener listener;
    std::string redirect = client->redirectUri;
    if (redirect.empty()) {
        if (!listener.isOpen()) {
            why = "Cannot listen on 127.0.0.1 for the sign-in.";
            return std::nullopt;
        }
        redirect = listener.redirectUri();
    }
    const OAuthFlow flow(service, *client, redirect);
    SignInPrompt prompt;
    {
        std::lock_guard lock(g_promptMutex);
        prompt = g_prompt;
    }
    const std::string address = flow.authorizationAddress();
    const std::optional<std::string> answer = prompt ? prompt(address, listener) : defaultPrompt(address, listener);
    if (!answer) {
        why = "The sign-in was not completed.";
        return std::nullopt;
    }
    const std::optional<std::string> code = flow.codeFromRedirect(*answer, why);
    if (!code) return std::nullopt;
    return flow.exchange(*code, why);
}

std::optional<TokenSet> refreshTokens(Service service, const OAuthClient& client, const std::string& refreshToken,
                                      std::string& why) {
    std::vector<std::pair<std::string, std::string>> form = {
        {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", client.clientId}};
    if (!client.clientSecret.empty()) form.emplace_back("client_secret", client.clientSecret);
    HttpRequest r;
    r.method = "POST";
    r.url = CloudEndpoints::current(service).token;
    r.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    r.body = CloudHttp::formEncode(form);
    const HttpResponse a = CloudHttp::perform(service, r);
    if (!a.ok()) {
        why = "The token refresh failed: " + describeFailure(a);
        return std::nullopt;
    }
    std::optional<TokenSet> t = decodeTokenAnswer(a.body, nowMillis());
    if (!t) why = "The token refresh gave no token.";
    return t;
}

// ---- Session

TokenSession::TokenSession(Service service, std::string itemName)
    : service_(service), itemName_(std::move(itemName)) {}

bool TokenSession::load() {
    const std::optional<SecretStore> store = SecretStore::standard();
    std::optional<TokenSet> t;
    if (store && !itemName_.empty())
        if (const std::optional<std::string> item = store->load(itemName_)) t = TokenSet::fromJson(*item);
    std::lock_guard lock(mutex_);
    tokens_ = t;
    return tokens_.has_value();
}

bool TokenSession::hasTokens() const {
    std::lock_guard lock(mutex_);
    return tokens_ && !tokens_->accessToken.empty();
}

std::optional<TokenSet> TokenSession::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

void TokenSession::setPersistence(std::function<bool(const TokenSet&)> persist) {
    std::lock_guard lock(mutex_);
    persist_ = std::move(persist);
}

bool TokenSession::setTokens(const TokenSet& tokens) {
    std::function<bool(const TokenSet&)> persist;
    {
        std::lock_guard lock(mutex_);
        tokens_ = tokens;
        persist = persist_;
    }
    if (itemName_.empty()) return persist ? persist(tokens) : true;
    const std::optional<SecretStore> store = SecretStore::standard();
    return store && store->save(itemName_, tokens.toJson());
}

void TokenSession::clear() {
    {
        std::lock_guard lock(mutex_);
        tokens_.reset();
    }
    if (itemName_.empty()) return;
    if (const std::optional<SecretStore> store = SecretStore::standard()) store->remove(itemName_);
}

std::string TokenSession::accessToken() const {
    std::lock_guard lock(mutex_);
    return tokens_ ? tokens_->accessToken : std::string();
}

bool TokenSession::refresh(std::string& why) {
    const std::optional<TokenSet> old = tokens();
    if (!old || old->refreshToken.empty()) {
        why = "No refresh token.";
        return false;
    }
    std::optional<OAuthClient> client = OAuthClient::load(service_);
    if (!client && !old->clientId.empty()) client = OAuthClient{old->clientId, {}, {}, {}};
    if (!client) {
        why = "No client registration.";
        return false;
    }
    std::optional<TokenSet> fresh = refreshTokens(service_, *client, old->refreshToken, why);
    if (!fresh) return false;
    if (fresh->refreshToken.empty()) fresh->refreshToken = old->refreshToken;
    fresh->email = old->email;
    fresh->clientId = client->clientId;
    // Saved before use: a rotated refresh token must not be lost.
    if (!setTokens(*fresh)) platform::log::system("token session: cannot save the refreshed tokens");
    return true;
}

HttpResponse TokenSession::perform(HttpRequest request, const HttpProgress& progress) {
    request.bearer = accessToken();
    HttpResponse a = CloudHttp::perform(service_, request, progress);
    if (a.transportOk() && a.status == 401 && !a.cancelled) {
        std::string why;
        if (refresh(why)) {
            request.bearer = accessToken();
            a = CloudHttp::perform(service_, request, progress);
        } else {
            platform::log::system("token session: " + why);
        }
    }
    return a;
}

}  // namespace bh::cloud
