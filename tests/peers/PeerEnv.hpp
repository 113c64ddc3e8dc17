#pragma once
// What a peer test needs to reach a real server that the harness started: the facts
// from its env file, bounded command runs and bounded TCP connections.
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace bhpeer {

// Raised when a peer is missing or not ready; the text says what to do about it.
class PeerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PeerEnv {
public:
    // Reads the env file named by the environment variable (set by the peer test's
    // registration, e.g. BH_PEER_SAMBA_ENV). Throws PeerError when the variable is unset,
    // the file is missing or the server never got ready.
    static PeerEnv require(const std::string& variable);
    // Parses KEY=VALUE lines; a later line wins. `origin` names the source in messages.
    static PeerEnv parse(const std::string& text, const std::string& origin);

    bool has(const std::string& key) const;
    const std::string& get(const std::string& key) const;  // throws PeerError if absent or empty
    std::string value(const std::string& key, const std::string& fallback = {}) const;
    int port(const std::string& key) const;  // 1..65535, else PeerError
    const std::string& origin() const { return origin_; }

    // The tail of every file under LOG_DIR, to attach to a failure.
    std::string logs(std::size_t maxBytesPerFile = 8192) const;

    // Moves the calling thread into the peer's network namespace (NETNS). Threads made
    // afterwards inherit it, so call this first in a test that needs the namespace.
    void enterNamespace() const;

private:
    std::map<std::string, std::string> values_;
    std::string origin_;
};

struct CommandResult {
    int exitCode = -1;  // -1 when killed or not started
    bool timedOut = false;
    std::string output;  // stdout and stderr together
};

// Runs argv (searched in PATH) with stdin from /dev/null, killing its process group when
// the time is up.
CommandResult runCommand(const std::vector<std::string>& argv, int timeoutMs = 20000);

// The argv prefix that runs a command inside the peer's namespace ("ip netns exec NS"),
// empty for a loopback peer.
std::vector<std::string> inNamespace(const PeerEnv& env);

// A connected TCP socket (IPv4 literal only: no name lookups), with receive and send
// timeouts set. Throws PeerError. The caller closes it.
int connectTcp(const std::string& ipv4, int port, int timeoutMs = 5000);
void sendAll(int fd, std::span<const std::uint8_t> data);
// Reads exactly n bytes or throws PeerError (closed, timed out).
std::vector<std::uint8_t> receiveExactly(int fd, std::size_t n);

}  // namespace bhpeer
