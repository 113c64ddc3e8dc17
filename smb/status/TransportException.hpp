#pragma once
// Failure of the generic request and response transport: connecting failed, or the connection
// is broken or in a state that allows no exchange. Carries the failure behind it, if any.
#include <string>

#include "platform/cls/IOExceptions.hpp"

namespace rivorido::util {

class TransportException : public ::cls::io::IOException {
public:
    TransportException() noexcept {}
    explicit TransportException(std::string msg);
    explicit TransportException(const char* msg) : TransportException(std::string(msg ? msg : "null")) {}
    // No message; the cause shows only in the text form.
    explicit TransportException(::cls::Cause rootCause);
    TransportException(std::string msg, ::cls::Cause rootCause);

    const ::cls::Cause& getRootCause() const noexcept { return rootCause; }

    // The usual text form; with a root cause, a line feed and the cause's stack trace follow.
    std::string toString() const override;

    CLS_THROWABLE_BODY(TransportException, "rivorido.util.TransportException")

private:
    ::cls::Cause rootCause;
};

}  // namespace rivorido::util
