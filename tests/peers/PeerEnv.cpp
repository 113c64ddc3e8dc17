/*
 * Reads the KEY=value file that a server's start fixture leaves behind and gives peer tests the
 * means to reach that server. `require` finds the file through an environment variable, has
 * `parse` fill the map and accepts it only with READY=1; the accessors then work on that map.
 * Errors are thrown as `PeerError`, but a command that cannot start, fails or runs too long is
 * reported in `runCommand`'s result. `enterNamespace` acts on the calling thread alone, so it
 * belongs before any other thread starts. `connectTcp` sets the timeouts that `sendAll` and
 * `receiveExactly` rely on to end their waits.
 */
#include "tests/peers/PeerEnv.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

extern char** environ;

namespace bhpeer {
namespace {

// Reads `errno`, so call it before anything else can overwrite the failed call's value.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file that cannot be opened gives an empty string. For an env file that means no values, which
// `require` then reports as a missing READY=1.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Owns one descriptor and closes it on every way out, including a throw. It cannot be copied,
// since two owners would close the same number twice; -1 means it holds nothing.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        // Without this the destructor would close the number again, which by then may belong to
        // another descriptor.
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

PeerEnv PeerEnv::require(const std::string& variable) {
    const char* path = std::getenv(variable.c_str());
    if (!path || !*path)
        throw PeerError(variable + " is not set: run peer tests through ctest (label peer), whose fixture "
                                   "starts the server and names its env file");
    // The overload with an error code reports an unreadable path as "no file" instead of throwing
    // a filesystem exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw PeerError(std::string("peer env file ") + path + " (from " + variable +
                        ") does not exist: the server's start fixture did not run or failed; see the "
                        "output of its setup test (ctest -R '^peer\\.')");
    PeerEnv env = parse(readWhole(path), path);
    if (env.value("READY") != "1") {
        std::string message = std::string("peer env file ") + path + " has no READY=1: the server did not "
                                                                     "finish starting";
        // The log directory is named in the same file, so logs can be shown even for a server that
        // stopped halfway, provided LOG_DIR was already written.
        const std::string logs = env.logs();
        if (!logs.empty()) message += "\n" + logs;
        throw PeerError(message);
    }
    return env;
}

PeerEnv PeerEnv::parse(const std::string& text, const std::string& origin) {
    PeerEnv env;
    env.origin_ = origin;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines ending in CR LF would otherwise keep the CR as part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' separates, so "A=b=c" gives A the value "b=c". Lines without one, or
        // with nothing before it, are skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // A repeated key takes its last value. Spaces are kept on both sides, and an empty value
        // is stored.
        env.values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

bool PeerEnv::has(const std::string& key) const {
    const auto it = values_.find(key);
    return it != values_.end() && !it->second.empty();
}

// Treats an empty value like a missing one. The reference points into this object's map, so it
// must not outlive the object.
const std::string& PeerEnv::get(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.empty())
        throw PeerError("peer env file " + origin_ + " has no value for " + key);
    return it->second;
}

// The fallback is for a missing key only: one that is present but empty gives the empty string,
// unlike in `get`, which throws.
std::string PeerEnv::value(const std::string& key, const std::string& fallback) const {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

int PeerEnv::port(const std::string& key) const {
    const std::string& text = get(key);
    int port = 0;
    for (char c : text) {
        // The size check comes before the next digit is added, so a long number cannot overflow:
        // "655360" reaches 65536 and stops at its last digit. "99999" passes the loop and fails
        // the range check below. Signs and spaces are rejected, leading zeros are not.
        if (c < '0' || c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) throw PeerError("peer env file " + origin_ + ": " + key + "=" + text + " is no port");
    return port;
}

std::string PeerEnv::logs(std::size_t maxBytesPerFile) const {
    const std::string dir = value("LOG_DIR");
    std::error_code ec;
    // Returns nothing instead of throwing, as the logs are only an addition to some other failure
    // message.
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return {};
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->file_size(ec) > 0) files.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting keeps the output the same from run to run.
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto& file : files) {
        std::string data = readWhole(file);
        // Keeps the end of a long log, where the latest messages are, and marks the cut with dots.
        if (data.size() > maxBytesPerFile) data = "...\n" + data.substr(data.size() - maxBytesPerFile);
        out += "----- " + file.string() + " -----\n" + data;
        // Makes the next file's heading start on its own line.
        if (!data.empty() && data.back() != '\n') out += '\n';
    }
    return out;
}

void PeerEnv::enterNamespace() const {
    const std::string& ns = get("NETNS");
    // `ip netns` keeps its named namespaces in this directory.
    const std::string path = "/run/netns/" + ns;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw PeerError(errnoText("cannot open namespace " + path));
    // CLONE_NEWNET makes the call fail if the file is some other kind of namespace. The descriptor
    // is not needed once the thread has entered.
    if (::setns(fd.get(), CLONE_NEWNET) != 0) throw PeerError(errnoText("cannot enter namespace " + ns));
}

CommandResult runCommand(const std::vector<std::string>& argv, int timeoutMs) {
    CommandResult result;
    if (argv.empty()) throw PeerError("runCommand: empty command");
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made below on 1 and 2 do not
    // carry the flag and stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw PeerError(errnoText("pipe"));
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its input gets the end of file at once and cannot hang waiting for it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a timeout ends whatever it started too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes the group id, which is what lets the timeout
    // signal `-pid`.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While this process still held a write end, the read end would never report end of file.
    writeEnd.reset();
    // `posix_spawnp` returns the error number itself, so `rc` goes to `strerror` and not `errno`.
    if (rc != 0) {
        result.output = "cannot run " + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool exited = false;
    bool eof = false;
    char buf[4096];
    while (!eof) {
        if (!exited) {
            // The exit is checked before the pipe is read. Whatever the child wrote is then
            // already in the pipe, and the read below still collects it before the loop stops.
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) exited = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{readEnd.get(), POLLIN, 0};
        // Waits at most 100 ms at a time, so an exit is noticed even if another process keeps the
        // pipe open and silent.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (n < 0 && errno != EINTR) break;
        bool gotData = false;
        // Drains the pipe until it is empty or closed; the read end is non-blocking, so an empty
        // pipe gives an error instead of a wait.
        for (;;) {
            const ssize_t r = ::read(readEnd.get(), buf, sizeof buf);
            if (r > 0) {
                result.output.append(buf, static_cast<std::size_t>(r));
                gotData = true;
                continue;
            }
            if (r == 0) eof = true;
            break;
        }
        // A daemon it left behind may hold the pipe open: stop once it exited and is quiet.
        if (exited && !gotData) break;
    }
    // End of file does not mean the child is gone: it may close its output and run on. It still
    // has until the same deadline.
    while (!exited) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            // The whole group is killed, then the child is reaped so that no zombie remains.
            // `exited` stays false, so no exit code is set.
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        } else {
            ::usleep(10000);
        }
    }
    // A child ended by a signal has no exit code, and the result keeps its initial one.
    if (exited && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// A prefix for `runCommand`'s arguments. It is empty when the peer has no namespace, so callers
// can put it in front either way.
std::vector<std::string> inNamespace(const PeerEnv& env) {
    if (env.value("NETNS").empty()) return {};
    return {"ip", "netns", "exec", env.get("NETNS")};
}

// The caller owns the returned descriptor and has to close it. The same timeout bounds the
// connection attempt and later each single send or receive.
int connectTcp(const std::string& ipv4, int port, int timeoutMs) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1)
        throw PeerError("connectTcp: " + ipv4 + ":" + std::to_string(port) + " is no IPv4 address and port");
    const std::string where = ipv4 + ":" + std::to_string(port);
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw PeerError(errnoText("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // On a non-blocking socket this is the normal answer for an attempt still under way, and
        // `poll` then limits the wait.
        if (errno != EINPROGRESS) throw PeerError(errnoText("connect " + where));
        pollfd p{fd.get(), POLLOUT, 0};
        const int n = ::poll(&p, 1, timeoutMs);
        if (n == 0) throw PeerError("connect " + where + ": timed out");
        if (n < 0) throw PeerError(errnoText("connect " + where));
        // The socket also becomes ready when the attempt failed, so SO_ERROR has to tell the two
        // apart.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            // The error came as a value, and `errnoText` reads `errno`.
            errno = err;
            throw PeerError(errnoText("connect " + where));
        }
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Split into seconds and microseconds: 2500 ms gives 2 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd.release();
}

void sendAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw PeerError(errnoText("send"));
        done += static_cast<std::size_t>(n);
    }
}

// Returns all `n` bytes or throws; with `n` 0 it returns at once without touching the socket.
std::vector<std::uint8_t> receiveExactly(int fd, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::recv(fd, out.data() + done, n - done, 0);
        if (r < 0 && errno == EINTR) continue;
        // With the receive timeout from `connectTcp`, an expired wait shows up as this error. The
        // limit applies to each `recv`, so a peer that sends slowly but steadily can take longer
        // in total.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            throw PeerError("receive: timed out after " + std::to_string(done) + " of " + std::to_string(n) +
                            " bytes");
        if (r < 0) throw PeerError(errnoText("receive"));
        if (r == 0)
            throw PeerError("receive: peer closed after " + std::to_string(done) + " of " + std::to_string(n) +
                            " bytes");
        done += static_cast<std::size_t>(r);
    }
    return out;
}

}  // namespace bhpeer
