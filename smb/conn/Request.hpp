#pragma once
// What every request of the generic transport is. The transport keys its table of outstanding
// requests by a request's own hash and equality, so a key object that carries only a
// multiplex identifier finds the request it answers.
#include <cstddef>

namespace rivorido::util {

class Request {
public:
    virtual ~Request() = default;

    // Identity unless a request kind says otherwise.
    virtual std::size_t hashCode() const noexcept { return reinterpret_cast<std::size_t>(this); }
    virtual bool equals(const Request* other) const noexcept { return other == this; }

protected:
    Request() = default;
    Request(const Request&) = default;
    Request& operator=(const Request&) = default;
};

}  // namespace rivorido::util
