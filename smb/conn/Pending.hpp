#pragma once
// A request that is on the wire and whose response is still to come: the handle `submit`
// returns and `await` takes, so that one caller can keep several requests of a connection in
// flight (a stream keeps several READ_ANDX or WRITE_ANDX outstanding and awaits the oldest).
//
//   util::Pending p = tree->submit(request, response);   // sent when submit returns
//   ...                                                   // submit more, do other work
//   tree->await(p);                                       // response decoded, status checked
//
// submit returns once the request has been written (encoded, signed in wire order, and, for a
// WRITE_ANDX, its data sent straight from the caller's array). When as many requests as the
// server allows are outstanding, submit first waits for one of them to be answered (reading
// the connection meanwhile if nobody else does), up to the response time-out.
//
// Until await returns or the handle is dropped, the request object (its multiplex identifier
// is what the answer is matched by), the response object and a READ_ANDX response's
// destination array belong to the exchange: the answer is read into them (READ_ANDX data
// straight into the array) by whichever caller is reading the connection. A WRITE_ANDX's data
// has been sent when submit returns: its array may be refilled at once. The deadline of a
// request is its submit time plus the response time-out (0: none).
//
// await throws what the matching send would have thrown. A handle dropped, reset or moved
// over without await gives its request up: an answer that comes later is read off the wire
// and dropped, never written into the response or the array; until it has come (or the
// connection has ended) no other request is given that multiplex identifier. Handles may be awaited in any
// order and from any thread, each by one thread at a time.
#include <chrono>
#include <memory>

namespace rivorido::util {

class Exchange;
class Request;
class Response;
class Transport;

class Pending {
public:
    using Clock = std::chrono::steady_clock;

    Pending() noexcept = default;
    Pending(Pending&& other) noexcept = default;
    // Gives up the request this handle held, then takes the other's.
    Pending& operator=(Pending&& other) noexcept;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // Gives the request up unless it was awaited.
    ~Pending();

    // True between submit and the await (or reset) of this handle.
    explicit operator bool() const noexcept { return exchange_ != nullptr; }
    // True when the answer has been read (await then returns without waiting) or the request
    // has failed; false for an empty handle.
    bool ready() const noexcept;
    // Gives the request up now; the handle is empty afterwards.
    void reset() noexcept;

    Request* request() const noexcept;
    Response* response() const noexcept;
    Clock::time_point deadline() const noexcept { return deadline_; }

private:
    friend class Transport;
    Pending(std::shared_ptr<Transport> transport, std::shared_ptr<Exchange> exchange, Clock::time_point deadline)
        : transport_(std::move(transport)), exchange_(std::move(exchange)), deadline_(deadline) {}

    std::shared_ptr<Transport> transport_;
    std::shared_ptr<Exchange> exchange_;
    Clock::time_point deadline_{};
};

}  // namespace rivorido::util
