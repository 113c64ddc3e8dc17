/*
 * Each action is a shell command line that the Tmux methods build and hand to runShell, which
 * returns its standard output. A session must be started before keys are sent or the screen is
 * read, and tests learn the outcome from the captured text, not from an exit status.
 */
#pragma once
// Programs as a person uses them: a tmux server of our own (its own socket name), driven with
// send-keys and read with capture-pane, killed at the end; and a shell command's output.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace bhtest {

inline std::string runShell(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Tmux {
public:
    // The process id and the counter keep sockets apart across processes and objects: process 812
    // gets bh-812-0, then bh-812-1.
    explicit Tmux(const std::string& prefix = "bh")
        : name_(prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)) {}
    ~Tmux() { runShell(tmux() + " kill-server 2>/dev/null"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    void start(const std::string& command) { runShell(tmux() + " new-session -d -x 160 -y 50 " + shellQuote(command)); }
    // Keys are not quoted, so one call can name several, such as "C-c Enter".
    void send(const std::string& keys) { runShell(tmux() + " send-keys -t 0 " + keys); }
    // With -l the text is typed literally, so Enter has to be sent as a key by a second command.
    void type(const std::string& text) {
        runShell(tmux() + " send-keys -t 0 -l " + shellQuote(text) + " && " + tmux() + " send-keys -t 0 Enter");
    }
    std::string capture() { return runShell(tmux() + " capture-pane -p -t 0 -S -500 2>/dev/null"); }
    bool waitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (capture().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string tmux() const { return "tmux -L " + name_; }
    std::string name_;
    static inline int counter_ = 0;
};

}  // namespace bhtest
