/*
 * Checks the network helpers against replaced system answers, and then against the real kernel.
 * The fixture's setters swap the host name, resolver and other sources for lambdas; these are
 * process-wide, so tear-down puts the system's back. A table-driven test sets one answer per case,
 * calls the helper and compares the result, often with the printed text as well. The last tests
 * fork a child into a network namespace of its own, build links there with the ip tool and send
 * the results back through a pipe as key=value lines.
 */
#include "core/NetworkUtils.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/Interfaces.hpp"
#include "platform/device/Reachability.hpp"
#include "platform/device/Resolver.hpp"
#include "tests/support/TempDir.hpp"

using bh::NetworkUtils;
namespace device = platform::device;

namespace {

// Every replaced system answer goes back to the system's at the end of a test.
class NetworkUtilsTest : public ::testing::Test {
protected:
    // An empty function selects the system's own source. Several of the lambdas refer to the
    // fixture or to a test's local variables, so one left installed could be called after these
    // are gone.
    void TearDown() override {
        device::setInterfaceSource({});
        device::setHostNameSource({});
        device::setResolver({});
        device::setReachabilitySource({});
    }

    static void hostName(std::optional<std::string> name) {
        device::setHostNameSource([name] { return name; });
    }
    // Answers only the names it is given; records what it was asked.
    std::vector<std::string> asked;
    // The lambda copies the table but reaches `asked` through the fixture. A name not in the table
    // gives no addresses and an error text, as a failed lookup does.
    void resolver(std::map<std::string, std::vector<std::string>> table) {
        device::setResolver([this, table](const std::string& name) {
            asked.push_back(name);
            device::Resolution r;
            if (auto it = table.find(name); it != table.end()) r.addresses = it->second;
            else r.error = "Name or service not known";
            return r;
        });
    }
    static void flags(std::optional<std::uint32_t> value) {
        device::setReachabilitySource([value](const sockaddr_in&) { return value; });
    }
};

device::InterfaceAddress v4(std::string name, std::string address) { return {std::move(name), AF_INET, std::move(address)}; }
device::InterfaceAddress v6(std::string name, std::string address) { return {std::move(name), AF_INET6, std::move(address)}; }
// A link-layer entry has an empty address. Such an entry for en0 comes before its IPv4 one in the
// first case below, so a search that ignored the family would return "".
device::InterfaceAddress link(std::string name) { return {std::move(name), AF_PACKET, ""}; }

// A sysfs tree where the named interfaces are wireless.
struct WirelessSysfs {
    // The directories stay empty: their presence alone marks an interface as wireless. The new
    // root applies to the whole process.
    explicit WirelessSysfs(std::initializer_list<const char*> names) {
        for (const char* n : names) std::filesystem::create_directories(dir.sub(std::string("class/net/") + n + "/wireless"));
        device::setSysfsRoot(dir.path());
    }
    // The destructor body runs before `dir` is destroyed, so the root never names a deleted tree.
    // The empty string selects the machine's own /sys again.
    ~WirelessSysfs() { device::setSysfsRoot(""); }
    bhtest::TempDir dir;
};

// The search takes the first IPv4 entry named exactly en0 or en1, in list order and without
// preferring en0. When there is none, or no list at all, the result is the text "error" and not an
// empty string.
TEST_F(NetworkUtilsTest, WifiAddressIsTheFirstIPv4OfEn0OrEn1) {
    // en10 and En0 are made wireless too, so these two can be turned down only for their names.
    WirelessSysfs sysfs{"en0", "en1", "en10", "En0"};
    using List = std::vector<device::InterfaceAddress>;
    const struct {
        const char* what;
        std::optional<List> list;
        const char* expected;
    } cases[] = {
        {"en0", List{link("lo"), v4("lo", "127.0.0.1"), link("en0"), v4("en0", "192.168.1.20")}, "192.168.1.20"},
        {"en1 only", List{v4("lo", "127.0.0.1"), v4("en1", "10.0.0.7")}, "10.0.0.7"},
        {"en0 has IPv6 only", List{v6("en0", "fe80::1"), v4("en1", "10.0.0.7")}, "10.0.0.7"},
        {"list order decides", List{v4("en1", "10.0.0.7"), v4("en0", "192.168.1.20")}, "10.0.0.7"},
        {"first of several", List{v4("en0", "192.168.1.20"), v4("en0", "192.168.1.21")}, "192.168.1.20"},
        {"near names", List{v4("eth0", "10.1.1.1"), v4("en10", "10.1.1.2"), v4("en0:1", "10.1.1.3"), v4("En0", "10.1.1.4")},
         "error"},
        {"empty list", List{}, "error"},
        {"unreadable list", std::nullopt, "error"},
    };
    for (const auto& c : cases) {
        device::setInterfaceSource([list = c.list] { return list; });
        EXPECT_EQ(NetworkUtils::localWifiIPAddress(), c.expected) << c.what;
    }
}

TEST_F(NetworkUtilsTest, WifiAddressNeedsAWirelessInterface) {
    using List = std::vector<device::InterfaceAddress>;
    // en0 stands before en1 here. Getting en1's address in the second block shows that a wired en0
    // is passed over and the search goes on, where it would otherwise have ended.
    const List both{v4("lo", "127.0.0.1"), v4("en0", "10.231.7.2"), v4("en1", "10.0.0.7")};
    device::setInterfaceSource([both] { return std::optional(both); });
    {
        // Each tree lives in a block of its own because its destructor resets the one shared root.
        WirelessSysfs sysfs{};  // en0 and en1 wired (a veth, a cable): no scan target
        EXPECT_EQ(NetworkUtils::localWifiIPAddress(), "error");
    }
    {
        WirelessSysfs sysfs{"en1"};
        EXPECT_EQ(NetworkUtils::localWifiIPAddress(), "10.0.0.7");
        // A name never leaves class/net.
        std::filesystem::create_directories(sysfs.dir.sub("wireless"));
        EXPECT_FALSE(device::isWireless(".."));
        // This path leads back to the real en1 folder, which is wireless, so only a check of the
        // name itself can refuse it.
        EXPECT_FALSE(device::isWireless("../net/en1"));
        EXPECT_TRUE(device::isWireless("en1"));
    }
    // The machine's own /sys: a test box has no wireless en0.
    if (!std::filesystem::exists("/sys/class/net/en0/wireless")) {
        // The trees above are gone by now and the root is the system's again. The check is left
        // out on a machine that does have a wireless en0.
        device::setInterfaceSource([] { return std::optional(List{v4("en0", "10.231.7.2")}); });
        EXPECT_EQ(NetworkUtils::localWifiIPAddress(), "error");
    }
}

// ".local" is added unless the name already ends in "local". Only the end counts, and case
// matters, so both "local.box" and "box.LOCAL" get the suffix. No length limit applies at this
// step: 255 bytes become 261.
TEST_F(NetworkUtilsTest, LocalHostName) {
    const struct {
        std::optional<std::string> host;
        std::string expected;
    } cases[] = {
        {"box.local", "box.local"},
        {"box", "box.local"},
        {"boxlocal", "boxlocal"},  // the ending is "local", with or without the dot
        {"box.LOCAL", "box.LOCAL.local"},
        {"local.box", "local.box.local"},
        {std::string(255, 'h'), std::string(255, 'h') + ".local"},
    };
    for (const auto& c : cases) {
        hostName(c.host);
        EXPECT_EQ(NetworkUtils::localHostName(), c.expected) << *c.host;
    }
}

// Two steps are chained: "box" becomes "box.local" as in localHostName, and that name is looked
// up. The first address wins, and `asked` shows that there was exactly one lookup.
TEST_F(NetworkUtilsTest, LocalIPAddressLooksUpTheLocalName) {
    hostName("box");
    resolver({{"box.local", {"192.168.7.9", "10.0.0.1"}}});
    EXPECT_EQ(NetworkUtils::localIPAddress(), "192.168.7.9");
    EXPECT_EQ(asked, std::vector<std::string>{"box.local"});

    // The name asked for is cut to 255 bytes.
    asked.clear();
    // 252 bytes and ".local" make 258, and the cut to 255 leaves ".lo" at the end. The resolver
    // from above is still installed and doesn't know that name, so the lookup fails and prints its
    // error.
    hostName(std::string(252, 'b'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(NetworkUtils::localIPAddress(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "resolv: Name or service not known\n");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::string(252, 'b') + ".lo");
}

// Only four decimal parts of at most 255 are accepted: no short form, no hexadecimal, no trailing
// blank, no host name and no IPv6.
TEST_F(NetworkUtilsTest, AddressFromString) {
    const struct {
        const char* text;
        bool ok;
        const char* parsed;
    } cases[] = {
        {"10.0.0.1", true, "10.0.0.1"},    {"255.255.255.255", true, "255.255.255.255"},
        {"0.0.0.0", true, "0.0.0.0"},      {"10.0.0.300", false, nullptr},
        {"10.0.1", false, nullptr},        {"10.0.0.1 ", false, nullptr},
        {"::1", false, nullptr},           {"localhost", false, nullptr},
        {"0x0a.0.0.1", false, nullptr},
    };
    for (const auto& c : cases) {
        sockaddr_in address {};
        EXPECT_EQ(NetworkUtils::addressFromString(std::string_view(c.text), address), c.ok) << c.text;
        // The family is set even for text that doesn't parse, so a caller can't tell success from
        // it and has to use the return value.
        EXPECT_EQ(address.sin_family, AF_INET) << c.text;
        if (c.ok) {
            char text[INET_ADDRSTRLEN] = {};
            ASSERT_NE(::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text), nullptr);
            EXPECT_STREQ(text, c.parsed);
        }
    }
    // Missing or empty text leaves the address alone.
    for (std::optional<std::string_view> text : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
        sockaddr_in address;
        // The pattern fills every byte of the structure, its padding included, so the memcmp below
        // notices any write, even one of zeros.
        std::memset(&address, 0xAB, sizeof address);
        sockaddr_in before = address;
        EXPECT_FALSE(NetworkUtils::addressFromString(text, address));
        EXPECT_EQ(std::memcmp(&address, &before, sizeof address), 0);
    }
    sockaddr_in address {};
    // The explicit length keeps all 13 bytes: eight for the address, the NUL and four for "junk".
    // Code that passed the data on as a C string would stop at the NUL and accept 10.0.0.1.
    EXPECT_FALSE(NetworkUtils::addressFromString(std::string_view("10.0.0.1\0junk", 13), address));
}

TEST_F(NetworkUtilsTest, LocalhostThroughTheSystemResolver) {
    // /etc/hosts answers it: nothing leaves the machine.
    EXPECT_EQ(NetworkUtils::getIPAddressForHost("localhost"), "127.0.0.1");
    // Asks the real resolver directly, to show that a successful answer leaves the error text
    // empty.
    auto r = device::resolveIPv4("localhost");
    ASSERT_FALSE(r.addresses.empty());
    EXPECT_TRUE(r.error.empty());
}

// A failed lookup returns no value and prints "resolv: " and the reason to stderr. "Unknown host"
// fills in when the resolver gives no reason.
TEST_F(NetworkUtilsTest, FailedLookupPrintsTheResolverError) {
    resolver({});
    testing::internal::CaptureStderr();
    EXPECT_EQ(NetworkUtils::getIPAddressForHost("nowhere.invalid"), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "resolv: Name or service not known\n");
    // A resolver that gives neither an address nor a message still fails with one.
    device::setResolver([](const std::string&) { return device::Resolution{}; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(NetworkUtils::getIPAddressForHost("x"), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "resolv: Unknown host\n");
}

// Three steps run in order: name to address text, text to socket address, address to flags. The
// first that fails prints its own line to stdout and makes the result false. After that only
// kReachable counts; kConnectionRequired does not matter here, though it does for
// connectedToNetwork.
TEST_F(NetworkUtilsTest, HostAvailable) {
    const struct {
        const char* what;
        std::vector<std::string> addresses;
        std::optional<std::uint32_t> flags;
        bool available;
        const char* out;
    } cases[] = {
        {"reachable", {"10.0.0.2"}, device::kReachable, true, ""},
        {"reachable and local", {"10.0.0.2"}, device::kReachable | device::kIsLocalAddress, true, ""},
        {"needs a connection, still reachable", {"10.0.0.2"}, device::kReachable | device::kConnectionRequired, true, ""},
        {"not reachable", {"10.0.0.2"}, 0u, false, ""},
        {"no flags", {"10.0.0.2"}, std::nullopt, false, "Error. Could not recover network reachability flags\n"},
        {"no address", {}, device::kReachable, false, "Error recovering IP address from host name\n"},
        {"bad address", {"10.0.0.300"}, device::kReachable, false, "Error recovering sockaddr address from 10.0.0.300\n"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::vector<std::string>> table;
        // A case without addresses leaves the name out of the table, so the resolver answers with
        // its error and not with an empty success.
        if (!c.addresses.empty()) table["files.example"] = c.addresses;
        resolver(table);
        std::optional<sockaddr_in> seen;
        // `seen` is captured by reference and lives for one pass. Each pass installs a new source
        // before the helper runs, so the reference used is the current one.
        device::setReachabilitySource([&seen, f = c.flags](const sockaddr_in& a) {
            seen = a;
            return f;
        });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(NetworkUtils::hostAvailable("files.example"), c.available) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
        // The resolver's own message is not checked here, but the capture still has to be taken:
        // gtest allows only one capture of a stream at a time, and the next pass starts another.
        testing::internal::GetCapturedStderr();
        // The cases that fail before the flags are asked for never reach the source, so there is
        // no address to check.
        if (seen) {
            EXPECT_EQ(seen->sin_family, AF_INET);
            EXPECT_EQ(seen->sin_addr.s_addr, ::inet_addr("10.0.0.2"));
        }
    }
}

// Connected means that kReachable is set and kConnectionRequired is not. Missing flags count as
// not connected and print a line, while flags of 0 give the same result silently.
TEST_F(NetworkUtilsTest, ConnectedToNetworkNeedsReachableWithoutConnection) {
    const struct {
        std::optional<std::uint32_t> flags;
        bool connected;
    } cases[] = {
        {device::kReachable, true},
        {device::kReachable | device::kIsLocalAddress, true},
        {device::kReachable | device::kConnectionRequired, false},
        {device::kConnectionRequired, false},
        {0u, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::optional<sockaddr_in> seen;
        device::setReachabilitySource([&seen, f = c.flags](const sockaddr_in& a) {
            seen = a;
            return f;
        });
        testing::internal::CaptureStdout();
        EXPECT_EQ(NetworkUtils::connectedToNetwork(), c.connected) << (c.flags ? *c.flags : 99);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.flags ? "" : "Error. Could not recover network reachability flags\n");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->sin_family, AF_INET);
        EXPECT_EQ(seen->sin_addr.s_addr, 0u);
        EXPECT_EQ(seen->sin_port, 0u);
    }
}

TEST_F(NetworkUtilsTest, LoopbackIsReachableAndLocal) {
    // A route lookup only: a UDP connect sends nothing.
    sockaddr_in loop {};
    ASSERT_TRUE(NetworkUtils::addressFromString(std::string_view("127.0.0.1"), loop));
    auto f = device::reachabilityFlags(loop);
    ASSERT_TRUE(f);
    // An address of the machine itself carries kIsLocalAddress beside kReachable, so a comparison
    // with kReachable alone would fail for it.
    EXPECT_EQ(*f, device::kReachable | device::kIsLocalAddress);
    EXPECT_TRUE(NetworkUtils::hostAvailable("localhost"));
    sockaddr_in other {};
    // Only IPv4 can be asked about. Another family gives no flags at all, which is different from
    // 0, the answer for an address without a route.
    other.sin_family = AF_INET6;
    EXPECT_EQ(device::reachabilityFlags(other), std::nullopt);
}

// ---- The kernel's own answers, inside a network namespace that only the test's child process
// lives in: the namespace, its links and routes vanish when the child ends.

std::string ipTool() {
    // The first path with an executable file wins, whatever PATH holds. An empty result makes
    // inPrivateNetwork report a problem before it forks.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

using Values = std::map<std::string, std::string>;
using Ip = std::function<bool(const std::string& args)>;

// `unsupported` means that the test should be skipped, and `problem` that it failed. A refused
// namespace sets both, with the system's message in `problem`, so callers must look at
// `unsupported` first.
struct Outcome {
    bool unsupported = false;  // the kernel refused a private namespace
    std::string problem;       // why the run failed, empty when it did not
    Values values;
};

// write() may take only part of the text, so the loop goes on from `done`, and it tries again
// after a signal. On any other failure it stops without a message.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Runs the ip commands and then `body` in a forked child, and returns what `body` reported. The
// child works on a copy of memory, so whatever `body` changes, device sources included, never
// reaches the parent; only the pipe does. A line that starts with "!" is a problem, and any other
// is split at its first "=". Keys and values must therefore hold no line break, and a key no "=".
Outcome inPrivateNetwork(const std::vector<std::string>& setup, const std::function<Values(const Ip&)>& body) {
    Outcome out;
    const std::string ip = ipTool();
    if (ip.empty()) {
        out.problem = "the ip tool (iproute2) is missing";
        return out;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        out.problem = "pipe failed";
        return out;
    }
    // Writes out pending stdio text before the fork. The child would otherwise inherit a copy of
    // it, and the text could appear twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        out.problem = "fork failed";
        return out;
    }
    // The child leaves by _exit and never returns into the test. Otherwise it would go on with the
    // remaining tests and run destructors that belong to the parent, such as those of the
    // temporary folders.
    if (pid == 0) {
        ::close(fds[0]);
        // Without the needed privilege this fails with EPERM. Exit status 3 then tells the parent
        // to skip the test, while another error gives 2 and counts as a failure.
        if (::unshare(CLONE_NEWNET) != 0) {
            writeAll(fds[1], std::string("!unshare ") + std::strerror(errno) + "\n");
            ::_exit(errno == EPERM ? 3 : 2);
        }
        // The ip process inherits the child's namespace, so its commands change only the private
        // network.
        Ip run = [&ip](const std::string& args) {
            std::string command = ip + " " + args;
            return std::system(command.c_str()) == 0;
        };
        // Later commands build on earlier ones, as an address needs its link, so the first failure
        // ends the run and names the command.
        for (const auto& args : setup) {
            if (!run(args)) {
                writeAll(fds[1], "!setup ip " + args + "\n");
                ::_exit(4);
            }
        }
        for (const auto& [key, value] : body(run)) writeAll(fds[1], key + "=" + value + "\n");
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has just closed its copy of the write end. If it stayed open, read() would not
    // report the end of the data when the child exits, and the loop would wait until the deadline.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool timedOut = false;
    for (;;) {
        // The time left is worked out again on every pass, so signals and partial reads can't
        // stretch the total beyond 60 seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) {
            // poll() returns 0 only when the time ran out; a negative value is an error and not a
            // time-out.
            timedOut = rc == 0;
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // 0 bytes means that the child has closed its end, by finishing or by dying; its exit
        // status tells later which it was.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // waitpid() below has no time limit, so a child that hangs must be killed first. Waiting also
    // removes the ended child from the process table.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line[0] == '!') {
            out.problem = line.substr(1);
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) out.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) out.unsupported = true;
    // A time-out replaces whatever the child wrote. Otherwise the child's own message is kept,
    // since it says more than the bare exit status.
    if (timedOut) out.problem = "the child did not finish in time";
    else if (out.problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        out.problem = "the child ended with status " + std::to_string(status);
    return out;
}

// The flags travel through the pipe as text. "none" stands for no answer and "0" for an answer
// without any flag, so the two stay apart.
std::string flagsText(const char* dotted) {
    sockaddr_in address {};
    if (!NetworkUtils::addressFromString(std::string_view(dotted), address)) return "bad address";
    auto f = device::reachabilityFlags(address);
    return f ? std::to_string(*f) : "none";
}

TEST_F(NetworkUtilsTest, WifiAddressFromTheKernelsInterfaceList) {
    // The links are never set up in these cases, so an address counts even on a link that is down.
    // With the label, the address is listed as "en0:1", which is not exactly en0. In the en1 case
    // the peer en10 is created and given its address first, yet must not be chosen.
    const struct {
        const char* what;
        std::vector<std::string> setup;
        const char* expected;
        bool wireless = true;  // en0 and en1 taken for Wi-Fi through a sysfs tree of the test's
    } cases[] = {
        {"no links but loopback", {}, "error"},
        {"near names only",
         {"link add en10 type veth peer name eth0", "addr add 10.231.9.2/24 dev en10", "addr add 10.231.9.3/24 dev eth0"},
         "error"},
        {"en0 whose address carries another label",
         {"link add en0 type veth peer name enpeer", "addr add 10.231.9.1/24 dev en0 label en0:1"},
         "error"},
        {"en0", {"link add en0 type veth peer name enpeer", "addr add 10.231.9.1/24 dev en0"}, "10.231.9.1"},
        {"en1 while en0 has IPv6 only and the peer comes first",
         {"link add en1 type veth peer name en10", "link add en0 type veth peer name en0peer",
          "addr add 10.231.9.2/24 dev en10", "-6 addr add fd00:231:9::1/64 dev en0 nodad",
          "addr add 10.231.9.1/24 dev en1"},
         "10.231.9.1"},
        // The veths as the kernel's sysfs shows them: wired, so no scan target.
        {"en0 not wireless", {"link add en0 type veth peer name enpeer", "addr add 10.231.9.1/24 dev en0"}, "error", false},
    };
    // Made in the parent and used by each child through its path: only the child's network is
    // private, not its file system.
    WirelessSysfs sysfs{"en0", "en1", "en10", "eth0"};
    for (const auto& c : cases) {
        Outcome out = inPrivateNetwork(c.setup, [&](const Ip&) {
            // This runs in the child and is lost with it, so the parent's root stays as `sysfs`
            // set it for the next case.
            device::setSysfsRoot(c.wireless ? sysfs.dir.path() : "");
            return Values{{"wifi", NetworkUtils::localWifiIPAddress()}};
        });
        if (out.unsupported) GTEST_SKIP() << "no private network namespace: " << out.problem;
        ASSERT_EQ(out.problem, "") << c.what;
        EXPECT_EQ(out.values["wifi"], c.expected) << c.what;
    }
}

TEST_F(NetworkUtilsTest, ReachabilityFollowsTheNamespacesRoutes) {
    Outcome out = inPrivateNetwork(
        {"link add en0 type veth peer name enpeer", "addr add 10.231.9.1/24 dev en0", "link set en0 up",
         "link set enpeer up"},
        [](const Ip& ip) {
            Values v;
            v["connected.before"] = NetworkUtils::connectedToNetwork() ? "yes" : "no";
            v["own"] = flagsText("10.231.9.1");
            v["onlink"] = flagsText("10.231.9.5");
            v["far.before"] = flagsText("198.51.100.7");
            // Replaced in the child only. The made-up names never go to the system's resolver, and
            // each leads to an address whose route is known here.
            device::setResolver([](const std::string& name) {
                device::Resolution r;
                if (name == "peer.test") r.addresses = {"10.231.9.5"};
                if (name == "far.test") r.addresses = {"198.51.100.7"};
                return r;
            });
            v["peer.available"] = NetworkUtils::hostAvailable("peer.test") ? "yes" : "no";
            v["far.available"] = NetworkUtils::hostAvailable("far.test") ? "yes" : "no";
            v["route"] = ip("route add default via 10.231.9.5 dev en0") ? "added" : "failed";
            v["connected.after"] = NetworkUtils::connectedToNetwork() ? "yes" : "no";
            v["far.after"] = flagsText("198.51.100.7");
            return v;
        });
    if (out.unsupported) GTEST_SKIP() << "no private network namespace: " << out.problem;
    ASSERT_EQ(out.problem, "");
    const std::string reachable = std::to_string(device::kReachable);
    const std::string local = std::to_string(device::kReachable | device::kIsLocalAddress);
    // The whole maps are compared, so a value that never came through the pipe makes the test fail
    // too.
    EXPECT_EQ(out.values, (Values{
                              {"connected.before", "no"},
                              {"own", local},
                              {"onlink", reachable},
                              {"far.before", "0"},
                              {"peer.available", "yes"},
                              {"far.available", "no"},
                              {"route", "added"},
                              {"connected.after", "yes"},
                              {"far.after", reachable},
                          }));
}

}  // namespace
