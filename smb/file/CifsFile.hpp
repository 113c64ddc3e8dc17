#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace rivorido {

class Dfs;

// "smb://" URL object. For now only the process-wide time-outs that the engine reads at every use.
class CifsFile {
public:
    // The native operating-system text the server reported in its session setup.
    std::string nativeOs;

    // Deadline of each exchange wait and the read time-out of SMB sockets, in milliseconds.
    static int getResponseTimeout() { return responseTimeout_.load(std::memory_order_relaxed); }
    static void setResponseTimeout(int ms) { responseTimeout_.store(ms, std::memory_order_relaxed); }
    // Socket connect time-out, in milliseconds.
    static int getConnectionTimeout() { return connectionTimeout_.load(std::memory_order_relaxed); }
    static void setConnectionTimeout(int ms) { connectionTimeout_.store(ms, std::memory_order_relaxed); }

    // The process-wide DFS referral cache; the engine enters the referral of every answer that
    // says a path is not covered.
    static Dfs& dfs();

private:
    static std::atomic<int> responseTimeout_;
    static std::atomic<int> connectionTimeout_;
};

}  // namespace rivorido
