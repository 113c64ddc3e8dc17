#pragma once
// The growing ring that holds a pipe's transaction replies until readers take them. Replies are
// added on the engine's receiving thread; one reader at a time waits for them.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace rivorido {

class PipeRing {
public:
    static constexpr int INIT_PIPE_SIZE = 4096;

    PipeRing() : pipe_buf(INIT_PIPE_SIZE) {}

    // Appends the bytes, growing to twice the size (or to exactly what is needed when that is
    // still too small), and wakes one waiting reader. Returns the count.
    int receive(std::span<const std::uint8_t> b);
    // Waits up to timeoutMs for data, then takes up to b.size() bytes. 0 at once for an empty
    // b; cls::io::IOException "Named pipe read timed out" when nothing came in time.
    int read(std::span<std::uint8_t> b, int timeoutMs);
    // One byte, 0 to 255, with the same wait.
    int read(int timeoutMs);

    int size() const;
    int used() const;

private:
    // With lock_ held: waits until used_ > 0 or the time is up.
    void awaitData(std::unique_lock<std::mutex>& hold, int timeoutMs);

    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::vector<std::uint8_t> pipe_buf;
    int beg_idx = 0;
    int nxt_idx = 0;
    int used_ = 0;
};

}  // namespace rivorido
