#pragma once
// Base of every response of the generic transport. The reading caller sets isReceived once the
// message has been read into the object; the waiting caller reads it, hence the atomic.
#include <atomic>

namespace rivorido::util {

class Response {
public:
    virtual ~Response() = default;

    std::atomic<bool> isReceived{false};

protected:
    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
};

}  // namespace rivorido::util
