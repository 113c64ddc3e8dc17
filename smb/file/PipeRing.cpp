#include "smb/file/PipeRing.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/cls/IOExceptions.hpp"

namespace rivorido {

int PipeRing::receive(std::span<const std::uint8_t> b) {
    const int length = static_cast<int>(b.size());
    {
        std::lock_guard<std::mutex> hold(lock_);
        int size = static_cast<int>(pipe_buf.size());
        if (length > size - used_) {
            int newSize = size * 2;
            if (length > newSize - used_) newSize = length + used_;
            std::vector<std::uint8_t> grown(static_cast<std::size_t>(newSize));
            const int first = std::min(used_, size - beg_idx);
            std::memcpy(grown.data(), pipe_buf.data() + beg_idx, static_cast<std::size_t>(first));
            std::memcpy(grown.data() + first, pipe_buf.data(), static_cast<std::size_t>(used_ - first));
            pipe_buf = std::move(grown);
            size = newSize;
            beg_idx = 0;
            nxt_idx = used_;
        }
        const int first = std::min(length, size - nxt_idx);
        std::memcpy(pipe_buf.data() + nxt_idx, b.data(), static_cast<std::size_t>(first));
        std::memcpy(pipe_buf.data(), b.data() + first, static_cast<std::size_t>(length - first));
        nxt_idx = (nxt_idx + length) % size;
        used_ += length;
    }
    ready_.notify_one();
    return length;
}

void PipeRing::awaitData(std::unique_lock<std::mutex>& hold, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (!ready_.wait_until(hold, deadline, [this] { return used_ > 0; }))
        throw cls::io::IOException("Named pipe read timed out");
}

int PipeRing::read(std::span<std::uint8_t> b, int timeoutMs) {
    if (b.empty()) return 0;
    std::unique_lock<std::mutex> hold(lock_);
    awaitData(hold, timeoutMs);
    const int size = static_cast<int>(pipe_buf.size());
    const int n = std::min(static_cast<int>(b.size()), used_);
    const int first = std::min(n, size - beg_idx);
    std::memcpy(b.data(), pipe_buf.data() + beg_idx, static_cast<std::size_t>(first));
    std::memcpy(b.data() + first, pipe_buf.data(), static_cast<std::size_t>(n - first));
    used_ -= n;
    beg_idx = (beg_idx + n) % size;
    return n;
}

int PipeRing::read(int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    awaitData(hold, timeoutMs);
    const int v = pipe_buf[static_cast<std::size_t>(beg_idx)];
    beg_idx = (beg_idx + 1) % static_cast<int>(pipe_buf.size());
    --used_;
    return v;
}

int PipeRing::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(pipe_buf.size());
}

int PipeRing::used() const {
    std::lock_guard<std::mutex> hold(lock_);
    return used_;
}

}  // namespace rivorido
