#pragma once
// The chunk requests a stream keeps in flight, oldest first: each is submitted through
// CifsFile::submit (DFS applied) and awaited on the tree that was current then, in order. The
// window is the server's multiplex count less one (one slot stays free for other requests of
// the connection), at most MAX_IN_FLIGHT.
//
// A slot owns its request and response; its pending handle is destroyed first, so an answer
// that comes after the slot went is read off the wire and dropped, never written into them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/cls/IOExceptions.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/conn/Pending.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsFileInputStream.hpp"

namespace rivorido {

template <typename Request, typename Response>
class ChunksInFlight {
public:
    static constexpr int MAX_IN_FLIGHT = CifsFileInputStream::MAX_IN_FLIGHT;

    struct Slot {
        std::unique_ptr<std::uint8_t[]> buffer;  // the data's own array, when not the caller's
        std::unique_ptr<Request> request;
        std::unique_ptr<Response> response;
        std::shared_ptr<CifsTree> tree;
        util::Pending pending;  // last: given up before the objects it reads from or writes into
        int size = 0;
    };

    explicit ChunksInFlight(CifsFile& file)
        : file_(file),
          window_(static_cast<std::size_t>(
              std::clamp(file.tree->getSession()->transport()->maxMpxCount.load() - 1, 1, MAX_IN_FLIGHT))) {}

    bool full() const noexcept { return slots_.size() >= window_; }
    bool empty() const noexcept { return slots_.empty(); }

    void submit(std::unique_ptr<Request> request, std::unique_ptr<Response> response, int size,
                std::unique_ptr<std::uint8_t[]> buffer = {}) {
        Slot s;
        s.buffer = std::move(buffer);
        s.request = std::move(request);
        s.response = std::move(response);
        s.size = size;
        s.pending = file_.submit(*s.request, *s.response);
        s.tree = file_.tree;
        slots_.push_back(std::move(s));
    }

    // Awaits the oldest request; it stays the oldest until pop.
    Slot& awaitOldest() {
        Slot& s = slots_.front();
        s.tree->await(s.pending);
        return s;
    }
    void pop() { slots_.pop_front(); }

    // Awaits every request but the oldest, then forgets all; their failures no longer count.
    // A server may act on what it still runs when the next request overtakes it (Samba 4.17
    // crashes on a CLOSE that overtakes its reads), so nothing is left running.
    void drainBehindOldest() {
        for (std::size_t i = 1; i < slots_.size(); ++i) {
            try {
                slots_[i].tree->await(slots_[i].pending);
            } catch (const cls::io::IOException&) {
            }
        }
        slots_.clear();
    }
    // Awaits every request still unanswered, then forgets all; their failures no longer count.
    // One not yet read less than `margin` before its deadline is given up instead: awaiting it
    // would time out, or run out of time inside its answer.
    void drain(util::Pending::Clock::duration margin) {
        const auto now = util::Pending::Clock::now();
        for (Slot& s : slots_) {
            if (!s.pending) continue;
            if (!s.pending.ready() && s.pending.deadline() - margin <= now) {
                s.pending.reset();
                continue;
            }
            try {
                s.tree->await(s.pending);
            } catch (const cls::io::IOException&) {
            }
        }
        slots_.clear();
    }
    // True when a request's answer is still unread less than `margin` before its deadline.
    bool overdue(util::Pending::Clock::duration margin) const noexcept {
        const auto now = util::Pending::Clock::now();
        return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) {
            return s.pending && !s.pending.ready() && s.pending.deadline() - margin <= now;
        });
    }
    const std::deque<Slot>& slots() const noexcept { return slots_; }

private:
    CifsFile& file_;
    const std::size_t window_;
    std::deque<Slot> slots_;
};

}  // namespace rivorido
