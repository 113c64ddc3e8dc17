#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "wrappers/cloud/CloudEndpoints.hpp"
#include "wrappers/cloud/CloudHttp.hpp"

namespace bh::cloud {

// Tokens of one signed-in account, as kept in the secret store (JSON).
struct TokenSet {
    std::string accessToken;
    std::string refreshToken;
    std::string tokenType;
    std::string scope;
    std::string email;
    std::string clientId;
    std::int64_t expiresAt = 0;  // ms since 1970; 0 unknown

    std::string toJson() const;
    static std::optional<TokenSet> fromJson(std::string_view text);
};

// The token endpoint's answer {access_token, refresh_token, expires_in, ...}; none without an
// access token.
std::optional<TokenSet> decodeTokenAnswer(std::string_view body, std::int64_t nowMs);

// The application's registration with a service. Nothing of it is built in: it comes from the
// settings file $BRAMBLEHOUSE_CLOUD_CLIENTS, else <container>/myDoc/cloud_clients.json (0600,
// {"dropbox"|"googledrive"|"box"|"onedrive": {client_id, client_secret, redirect_uri, scope}}),
// else from the secret-store item "CloudClient_<service>" holding the same object.
struct OAuthClient {
    std::string clientId;
    std::string clientSecret;  // empty for public clients
    std::string redirectUri;   // empty: a loopback listener's address is used
    std::string scope;

    static std::optional<OAuthClient> load(Service service);
    static const char* serviceKey(Service service);
};

// Receives the redirect of a browser sign-in on 127.0.0.1 (a free port), one request.
class LoopbackRedirectListener {
public:
    LoopbackRedirectListener();
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int port() const { return port_; }
    std::string redirectUri() const;  // "http://127.0.0.1:<port>/callback"
    // The full address of the first request that arrives (answered with a short page), or none
    // after the time-out. When `pasteFd` is not negative, a line read from it (a redirect
    // address pasted by the person) is taken instead.
    std::optional<std::string> wait(int timeoutMs, int pasteFd = -1);

private:
    int fd_ = -1;
    int port_ = 0;
};

// One browser sign-in (authorization-code grant). A random `state` goes with the address and
// must come back; only a redirect whose scheme, host, port and path equal the redirect address
// is taken.
class OAuthFlow {
public:
    OAuthFlow(Service service, OAuthClient client, std::string redirectUri);

    const std::string& state() const { return state_; }
    const std::string& redirectUri() const { return redirectUri_; }
    std::string authorizationAddress() const;
    // The code of a redirect, or none with the reason in `why`.
    std::optional<std::string> codeFromRedirect(const std::string& redirect, std::string& why) const;
    std::optional<TokenSet> exchange(const std::string& code, std::string& why) const;

private:
    Service service_;
    OAuthClient client_;
    std::string redirectUri_;
    std::string state_;
};

// What the platform's sign-in web view did: shows the address to the person and gives back the
// redirect (from the listener or pasted). The default prints the address on stderr and waits up
// to five minutes for the listener or a line on stdin. Tests replace it.
using SignInPrompt = std::function<std::optional<std::string>(const std::string& address, LoopbackRedirectListener&)>;
SignInPrompt setSignInPrompt(SignInPrompt prompt);

// Runs a whole browser sign-in: listener, prompt, checks, code exchange.
std::optional<TokenSet> runBrowserSignIn(Service service, std::string& why);

std::optional<TokenSet> refreshTokens(Service service, const OAuthClient& client, const std::string& refreshToken,
                                      std::string& why);

std::string randomHex(std::size_t bytes);
std::int64_t nowMillis();

// The tokens of one account, kept in a secret-store item, with a refresh on an expired token.
// Requests through `perform` carry the access token; a 401 answer makes one refresh (the new
// tokens are saved before they are used, as refresh tokens may rotate) and one retry.
class TokenSession {
public:
    TokenSession(Service service, std::string itemName);

    Service service() const { return service_; }
    const std::string& itemName() const { return itemName_; }
    // Reads the item; false when there is none.
    bool load();
    bool hasTokens() const;
    std::optional<TokenSet> tokens() const;
    // Keeps the tokens and writes the item.
    bool setTokens(const TokenSet& tokens);
    // Forgets the tokens and removes the item.
    void clear();
    // Where tokens go when the session has no item of its own (for example two items of a
    // connection); called by setTokens and after a refresh, before the new tokens are used.
    void setPersistence(std::function<bool(const TokenSet&)> persist);
    std::string accessToken() const;
    bool refresh(std::string& why);
    HttpResponse perform(HttpRequest request, const HttpProgress& progress = {});

private:
    const Service service_;
    const std::string itemName_;
    mutable std::mutex mutex_;
    std::optional<TokenSet> tokens_;
    std::function<bool(const TokenSet&)> persist_;
};

}  // namespace bh::cloud
