// The layer under the cloud wrappers: base addresses, the HTTP exchange and where bearer tokens
// go, the secret store, and the browser sign-in with its checks.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/TempDir.hpp"
#include "tests/wrappers/cloud/CloudMock.hpp"
#include "wrappers/cloud/CloudEndpoints.hpp"
#include "wrappers/cloud/CloudHttp.hpp"
#include "wrappers/cloud/OAuth.hpp"
#include "wrappers/cloud/SecretStore.hpp"

using namespace bh::cloud;

namespace {

// Uses lstat, so a link is judged by its own mode and not by its target's. Only the permission
// bits are kept; if the call fails, the zeroed structure gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Overrides one service's addresses for a scope. The end of the scope restores the defaults, not
// the values from before, so two guards for the same service must not be nested.
struct EndpointsGuard {
    Service service;
    explicit EndpointsGuard(Service s, const Endpoints& e) : service(s) { EXPECT_TRUE(CloudEndpoints::set(s, e)); }
    ~EndpointsGuard() { CloudEndpoints::reset(service); }
};

// Puts all four addresses on one host with different paths, so one mock can serve them and still
// tell them apart.
Endpoints at(const std::string& base) { return {base + "/api", base + "/content", base + "/authorize", base + "/token"}; }

}  // namespace

TEST(CloudEndpoints, DefaultsAreHttpsAndOverridesOnlyLoopbackInClear) {
    for (Service s : {Service::Dropbox, Service::GoogleDrive, Service::Box, Service::OneDrive}) {
        const Endpoints d = CloudEndpoints::defaults(s);
        // rfind with position 0 matches at the start only, so this asks whether the address begins
        // with https.
        for (const std::string* b : {&d.api, &d.content, &d.authorize, &d.token}) EXPECT_EQ(b->rfind("https://", 0), 0u) << *b;
        EXPECT_EQ(CloudEndpoints::current(s), d);
    }
    struct Row { const char* url; bool ok; } rows[] = {
        {"http://127.0.0.1:8080/x", true}, {"http://127.5.6.7/", true}, {"http://localhost:1/", true},
        {"http://[::1]:9/", true}, {"https://example.invalid/", true}, {"http://10.0.0.1/", false},
        {"http://127.0.0.1.evil.example/", false}, {"http://128.0.0.1/", false}, {"ftp://127.0.0.1/", false},
        {"not a url", false}};
    for (const Row& r : rows) EXPECT_EQ(CloudEndpoints::isAcceptableBase(r.url), r.ok) << r.url;

    // Three of the four addresses are fine, yet the one bad token address makes set() refuse them
    // all and leave the current ones untouched.
    Endpoints bad = at("http://127.0.0.1:1");
    bad.token = "http://192.0.2.1/token";
    EXPECT_FALSE(CloudEndpoints::set(Service::Box, bad));
    EXPECT_EQ(CloudEndpoints::current(Service::Box), CloudEndpoints::defaults(Service::Box));
    {
        EndpointsGuard g(Service::Box, at("http://127.0.0.1:4321"));
        // A token may go to any of the service's own hosts, whatever the path. The next three
        // differ in port, in host and in service, and each difference alone is enough to refuse.
        EXPECT_TRUE(CloudEndpoints::isTokenDestination(Service::Box, "http://127.0.0.1:4321/content/x"));
        EXPECT_FALSE(CloudEndpoints::isTokenDestination(Service::Box, "http://127.0.0.1:4322/api"));
        EXPECT_FALSE(CloudEndpoints::isTokenDestination(Service::Box, "http://127.0.0.2:4321/api"));
        EXPECT_FALSE(CloudEndpoints::isTokenDestination(Service::Dropbox, "http://127.0.0.1:4321/api"));
    }
    EXPECT_EQ(CloudEndpoints::current(Service::Box), CloudEndpoints::defaults(Service::Box));
}

// The second mock listens on another loopback address that is not among the configured ones, so it
// stands for any outside host that a redirect or an answer may name.
TEST(CloudHttp, BearerGoesOnlyToTheConfiguredHostsNeverAcrossARedirect) {
    bhtest::CloudMock api;
    bhtest::CloudMock other("127.0.0.2");
    EndpointsGuard g(Service::Box, at(api.base()));
    api.on("GET", "/api/hop", bhtest::MockAnswer::redirect(other.base() + "/landing"));
    other.on("GET", "/landing", bhtest::MockAnswer::json("{}"));
    api.on("GET", "/api/me", bhtest::MockAnswer::json(R"({"login":"x"})"));

    HttpRequest r;
    r.url = api.base() + "/api/me";
    r.bearer = "SECRET-TOKEN";
    HttpResponse a = CloudHttp::perform(Service::Box, r);
    ASSERT_TRUE(a.ok()) << describeFailure(a);
    EXPECT_EQ(api.requests().back().header("Authorization"), "Bearer SECRET-TOKEN");

    r.url = api.base() + "/api/hop";
    a = CloudHttp::perform(Service::Box, r);
    ASSERT_TRUE(a.ok()) << describeFailure(a);
    // The redirect is followed to the end and the final address is reported, but the header is
    // dropped on the way.
    EXPECT_EQ(a.effectiveUrl, other.base() + "/landing");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));

    // An address named by server data, not configured: no token at all.
    r.url = other.base() + "/landing";
    a = CloudHttp::perform(Service::Box, r);
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(other.requests().back().hasHeader("Authorization"));

    // A non-loopback address in clear is never contacted.
    r.url = "http://192.0.2.1/x";
    a = CloudHttp::perform(Service::Box, r);
    // The refusal shows as a failed transport, not as an HTTP status, since no server was asked.
    EXPECT_FALSE(a.transportOk());
}

// Separates two kinds of failure: an answer with an error status, and an exchange that never got a
// complete answer, where transportOk() is false and curlError tells the cause.
TEST(CloudHttp, FaultsEndWithAClearFailure) {
    bhtest::CloudMock api;
    EndpointsGuard g(Service::Dropbox, at(api.base()));
    api.on("GET", "/api/busy", bhtest::MockAnswer::tooMany(7));
    api.on("GET", "/api/broken", bhtest::MockAnswer::json("oops", 500));
    api.on("GET", "/api/cut", bhtest::MockAnswer::dropped());
    bhtest::MockAnswer slow = bhtest::MockAnswer::json("{}");
    slow.delayMs = 2500;
    api.on("GET", "/api/slow", slow);

    HttpRequest r;
    r.url = api.base() + "/api/busy";
    HttpResponse a = CloudHttp::perform(Service::Dropbox, r);
    EXPECT_EQ(a.status, 429);
    // Header names are looked up in lower case.
    EXPECT_EQ(a.header("retry-after"), "7");
    EXPECT_FALSE(a.ok());
    r.url = api.base() + "/api/broken";
    a = CloudHttp::perform(Service::Dropbox, r);
    EXPECT_EQ(a.status, 500);
    // The body "oops" offers no usable message, so the description falls back to the status.
    EXPECT_EQ(describeFailure(a), "HTTP 500");
    r.url = api.base() + "/api/cut";
    a = CloudHttp::perform(Service::Dropbox, r);
    EXPECT_FALSE(a.transportOk());
    EXPECT_FALSE(a.curlError.empty());

    // The stall timeout is shared by all exchanges, so the old value is put back directly after
    // the call.
    const long old = CloudHttp::stallTimeout();
    CloudHttp::setStallTimeout(1);
    r.url = api.base() + "/api/slow";
    const auto t0 = std::chrono::steady_clock::now();
    a = CloudHttp::perform(Service::Dropbox, r);
    CloudHttp::setStallTimeout(old);
    EXPECT_FALSE(a.transportOk());
    // The answer would come after 2500 ms. Ending before 2400 ms with a limit of 1 second shows
    // that the timeout stopped the exchange, not the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2400));
}

TEST(CloudHttp, FileBodiesAndTargets) {
    bhtest::TempDir tmp;
    bhtest::CloudMock api;
    EndpointsGuard g(Service::Dropbox, at(api.base()));
    std::string data;
    // The repeating alphabet makes a shifted range visible: byte 1000 is 'm', since 1000 % 26 is
    // 12, while byte 0 is 'a'.
    for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
    bhtest::writeFile(tmp.sub("in"), data);
    api.on("POST", "/content/up", bhtest::MockAnswer::json("{}"));
    api.on("GET", "/content/file", bhtest::MockAnswer::json(data));
    api.on("GET", "/content/missing", bhtest::MockAnswer::json(R"({"error_summary":"path/not_found/"})", 409));

    HttpRequest r;
    r.method = "POST";
    r.url = api.base() + "/content/up";
    r.uploadFile = tmp.sub("in");
    // Offset and length select bytes 1000 to 5999 of the file; nothing else may be sent.
    r.uploadOffset = 1000;
    r.uploadLength = 5000;
    std::int64_t lastUp = 0;
    // The third number counts the bytes sent from the selected range, so it ends at 5000 and not
    // at the file position 6000. Returning true lets the exchange go on.
    HttpResponse a = CloudHttp::perform(Service::Dropbox, r, [&](std::int64_t, std::int64_t, std::int64_t u, std::int64_t) {
        lastUp = u;
        return true;
    });
    ASSERT_TRUE(a.ok()) << describeFailure(a);
    EXPECT_EQ(api.requests().back().body, data.substr(1000, 5000));
    EXPECT_EQ(lastUp, 5000);

    HttpRequest d;
    d.url = api.base() + "/content/file";
    d.downloadFile = tmp.sub("out");
    a = CloudHttp::perform(Service::Dropbox, d);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(bhtest::readFile(tmp.sub("out")), data);
    // A body that went to a file is not kept in memory too.
    EXPECT_TRUE(a.body.empty());

    d.url = api.base() + "/content/missing";
    d.downloadFile = tmp.sub("never");
    // On an error status the body is kept in memory instead, so the caller can read the reason,
    // and the target file is never created.
    a = CloudHttp::perform(Service::Dropbox, d);
    EXPECT_EQ(a.status, 409);
    EXPECT_NE(a.body.find("not_found"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("never")));

    // A progress callback saying no stops the exchange.
    d.url = api.base() + "/content/file";
    d.downloadFile = tmp.sub("stopped");
    a = CloudHttp::perform(Service::Dropbox, d, [](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return false; });
    EXPECT_TRUE(a.cancelled);
    EXPECT_FALSE(a.ok());
}

// Goes through an item's life in the store: missing, saved, replaced, refused and removed. The
// folder is open to its owner only, and so is each file.
TEST(SecretStore, PrivateAtomicItemsThatStayInTheirFolder) {
    bhtest::TempDir tmp;
    const std::string folder = tmp.sub("c/myDoc/keychain");
    SecretStore store(folder);
    EXPECT_FALSE(store.load("a").has_value());
    ASSERT_TRUE(store.save("a", "one"));
    EXPECT_EQ(store.load("a"), "one");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/" + store.fileNameOf("a")), 0600u);
    ASSERT_TRUE(store.save("a", "two"));
    EXPECT_EQ(store.load("a"), "two");

    // Names with separators stay inside.
    ASSERT_TRUE(store.save("../../x/y", "z"));
    std::size_t files = 0;
    // Counts files under the whole temporary folder. There are two, "a" and this one, so replacing
    // "a" earlier left no temporary file behind.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(store.load("../../x/y"), "z");

    // A write that never reached its rename leaves the item as it was.
    bhtest::writeFile(folder + "/.tmp-crashed", "half");
    EXPECT_EQ(store.load("a"), "two");

    // Readable by others, or a link: refused.
    const std::string item = folder + "/" + store.fileNameOf("a");
    ::chmod(item.c_str(), 0640);
    EXPECT_FALSE(store.load("a").has_value());
    ::chmod(item.c_str(), 0600);
    // The target is made private on purpose. Its mode would be acceptable, so only the link itself
    // can be the reason for the refusal.
    bhtest::writeFile(tmp.sub("elsewhere"), "planted");
    ::chmod(tmp.sub("elsewhere").c_str(), 0600);
    std::filesystem::create_symlink(tmp.sub("elsewhere"), folder + "/" + store.fileNameOf("link"));
    EXPECT_FALSE(store.load("link").has_value());

    EXPECT_TRUE(store.remove("a"));
    EXPECT_FALSE(store.load("a").has_value());
    // Removing an item that is already gone counts as success.
    EXPECT_TRUE(store.remove("a"));

    // The standard store lives under the container folder in myDoc/keychain, the same place that
    // was used above.
    bhtest::EnvGuard env("BRAMBLEHOUSE_CONTAINER", tmp.sub("c").c_str());
    ASSERT_TRUE(SecretStore::standard().has_value());
    EXPECT_EQ(SecretStore::standard()->folder(), folder);
}

namespace {

// A client registration in a private settings file, and the container, for one test.
struct SignInSetup {
    // Declared first and so destroyed last: the environment variables are restored before the
    // folder they point into is removed.
    bhtest::TempDir tmp;
    // Optional because their values are paths that exist only once the constructor body has run.
    std::optional<bhtest::EnvGuard> container, clients;
    explicit SignInSetup(const std::string& redirect = {}) {
        container.emplace("BRAMBLEHOUSE_CONTAINER", tmp.sub("c").c_str());
        std::filesystem::create_directories(tmp.sub("c"));
        const std::string path = tmp.sub("clients.json");
        bhtest::writeFile(path, R"({"box":{"client_id":"dummy-id","client_secret":"dummy-secret","redirect_uri":")" +
                                    redirect + R"("}})");
        ::chmod(path.c_str(), 0600);
        // Set last, when the file is complete and private, so no load can see it half prepared.
        clients.emplace("BRAMBLEHOUSE_CLOUD_CLIENTS", path.c_str());
    }
};

// A minimal HTTP client that plays the browser. It reads until the other side closes the
// connection, so the listener has to close after its answer or this would hang. If the connection
// fails, the result is empty.
std::string httpGet(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!::send(fd, req.data(), req.size(), 0);
        char buf[512];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Cuts out the value between "state=", which is 6 characters long, and the next "&". If no "&"
// follows, the length becomes huge and substr stops at the end of the text.
std::string stateOf(const std::string& address) {
    const auto at = address.find("state=");
    return address.substr(at + 6, address.find('&', at) - at - 6);
}

}  // namespace

TEST(OAuth, SettingsFileMustBePrivate) {
    SignInSetup s;
    ASSERT_TRUE(OAuthClient::load(Service::Box).has_value());
    EXPECT_EQ(OAuthClient::load(Service::Box)->clientSecret, "dummy-secret");
    // The file has an entry for Box alone, so another service gets no registration.
    EXPECT_FALSE(OAuthClient::load(Service::OneDrive).has_value());
    ::chmod(s.tmp.sub("clients.json").c_str(), 0644);
    EXPECT_FALSE(OAuthClient::load(Service::Box).has_value());
}

TEST(OAuth, RedirectChecks) {
    OAuthFlow flow(Service::Box, OAuthClient{"id", "", "", "root_readwrite"}, "http://127.0.0.1:5000/callback");
    const std::string address = flow.authorizationAddress();
    EXPECT_EQ(flow.state().size(), 32u);
    // The state in the address must be the one the flow remembers, because codeFromRedirect()
    // compares against it.
    EXPECT_EQ(stateOf(address), flow.state());
    EXPECT_NE(address.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"), std::string::npos);
    // A second flow has a different state, so an answer meant for one sign-in cannot complete
    // another.
    EXPECT_NE(OAuthFlow(Service::Box, OAuthClient{"id", "", "", ""}, "x").state(), flow.state());

    const std::string st = flow.state();
    // The order of the parameters and a fragment do not matter. Scheme, host, port, path and state
    // must each match, and a code must be present; the refused rows break one of these at a time.
    struct Row { std::string redirect; bool ok; } rows[] = {
        {"http://127.0.0.1:5000/callback?code=C1&state=" + st, true},
        {"http://127.0.0.1:5000/callback?state=" + st + "&code=C1#frag", true},
        {"http://127.0.0.1:5000/callback?code=C1&state=wrong", false},
        {"http://127.0.0.1:5000/callback?code=C1", false},
        {"http://127.0.0.1:5001/callback?code=C1&state=" + st, false},
        {"http://127.0.0.2:5000/callback?code=C1&state=" + st, false},
        {"https://127.0.0.1:5000/callback?code=C1&state=" + st, false},
        {"http://127.0.0.1:5000/callback/x?code=C1&state=" + st, false},
        {"http://127.0.0.1:5000/callback?error=access_denied&state=" + st, false},
        {"http://127.0.0.1:5000/callback?state=" + st, false},
    };
    for (const Row& r : rows) {
        std::string why;
        const std::optional<std::string> code = flow.codeFromRedirect(r.redirect, why);
        EXPECT_EQ(code.has_value(), r.ok) << r.redirect << " " << why;
        if (code) {
            EXPECT_EQ(*code, "C1");
        }
    }
}

// Three ways through the same sign-in: the redirect arrives at the listener, a pasted address has
// the wrong state, and a correct address is pasted as a line.
TEST(OAuth, BrowserSignInThroughTheListenerAndPasted) {
    SignInSetup s;
    bhtest::CloudMock api;
    EndpointsGuard g(Service::Box, at(api.base()));
    api.on("POST", "/token", [](const bhtest::MockRequest& r) {
        if (r.body.find("code=THE-CODE") == std::string::npos) return bhtest::MockAnswer::json("{}", 400);
        return bhtest::MockAnswer::json(R"({"access_token":"A1","refresh_token":"R1","expires_in":3600})");
    });

    // The browser comes back to the listener.
    SignInPrompt old = setSignInPrompt([](const std::string& address, LoopbackRedirectListener& l) {
        std::string page;
        // The request needs a thread of its own because wait() blocks this one until the redirect
        // arrives. The page is read only after the join.
        std::thread browser([&] { page = httpGet(l.port(), "/callback?code=THE-CODE&state=" + stateOf(address)); });
        std::optional<std::string> got = l.wait(5000);
        browser.join();
        EXPECT_NE(page.find("200 OK"), std::string::npos);
        return got;
    });
    std::string why;
    std::optional<TokenSet> t = runBrowserSignIn(Service::Box, why);
    ASSERT_TRUE(t.has_value()) << why;
    EXPECT_EQ(t->accessToken, "A1");
    EXPECT_EQ(t->refreshToken, "R1");
    const std::string form = api.requestsTo("/token").back().body;
    EXPECT_NE(form.find("grant_type=authorization_code"), std::string::npos);
    EXPECT_NE(form.find("client_secret=dummy-secret"), std::string::npos);

    // A pasted answer whose state is another sign-in's is refused before any exchange.
    api.clearRequests();
    setSignInPrompt([](const std::string&, LoopbackRedirectListener& l) {
        return std::optional<std::string>(l.redirectUri() + "?code=THE-CODE&state=0123");
    });
    EXPECT_FALSE(runBrowserSignIn(Service::Box, why).has_value());
    // No request to the token route means the state was checked before the code was spent.
    EXPECT_TRUE(api.requestsTo("/token").empty());

    // Pasted on a line, right.
    int fds[2];
    // The pipe takes the place of the terminal. The short line fits in its buffer, so it can be
    // written before anyone reads, and wait() then finds it on the descriptor it was given.
    ASSERT_EQ(::pipe(fds), 0);
    setSignInPrompt([&](const std::string& address, LoopbackRedirectListener& l) {
        const std::string line = l.redirectUri() + "?code=THE-CODE&state=" + stateOf(address) + "\n";
        (void)!::write(fds[1], line.data(), line.size());
        return l.wait(5000, fds[0]);
    });
    EXPECT_TRUE(runBrowserSignIn(Service::Box, why).has_value()) << why;
    ::close(fds[0]);
    ::close(fds[1]);
    // The prompt is shared by the whole process, so the original goes back for the tests that
    // follow.
    setSignInPrompt(old);
}

// The session's perform() meets a 401, exchanges the refresh token once, stores the new pair and
// repeats the request with it.
TEST(OAuth, ExpiredTokenIsRefreshedOnceAndTheRotatedTokenSavedFirst) {
    SignInSetup s;
    bhtest::CloudMock api;
    EndpointsGuard g(Service::Box, at(api.base()));
    api.on("GET", "/api/me", [](const bhtest::MockRequest& r) {
        if (r.header("Authorization") == "Bearer A2") return bhtest::MockAnswer::json(R"({"login":"me"})");
        return bhtest::MockAnswer::json(R"({"type":"error","code":"unauthorized"})", 401);
    });
    api.on("POST", "/token", bhtest::MockAnswer::json(R"({"access_token":"A2","refresh_token":"R2","expires_in":60})"));

    TokenSession session(Service::Box, "test-item");
    ASSERT_TRUE(session.setTokens(TokenSet{"A1", "R1", "bearer", "", "", "dummy-id", 0}));
    HttpRequest r;
    r.url = api.base() + "/api/me";
    const HttpResponse a = session.perform(r);
    ASSERT_TRUE(a.ok()) << describeFailure(a);
    // One request with A1 that failed and one with A2 that succeeded.
    EXPECT_EQ(api.requestsTo("/api/me").size(), 2u);
    EXPECT_NE(api.requestsTo("/token")[0].body.find("refresh_token=R1"), std::string::npos);
    // A second session under the same item name has nothing in memory, so what it loads must have
    // been written to the store.
    TokenSession reread(Service::Box, "test-item");
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.tokens()->refreshToken, "R2");
    EXPECT_EQ(reread.accessToken(), "A2");

    // A refresh that fails leaves the 401 to the caller, with no loop.
    api.on("POST", "/token", bhtest::MockAnswer::json(R"({"error":"invalid_grant"})", 400));
    session.setTokens(TokenSet{"A9", "R9", "bearer", "", "", "dummy-id", 0});
    api.clearRequests();
    EXPECT_EQ(session.perform(r).status, 401);
    EXPECT_EQ(api.requestsTo("/api/me").size(), 1u);
    EXPECT_EQ(api.requestsTo("/token").size(), 1u);
}
