#pragma once
// Failure of NDR marshalling. It is an I/O failure, so callers that catch those catch it too.
#include <string_view>

#include "platform/cls/IOExceptions.hpp"

namespace rivorido::rpc {

class NdrException : public ::cls::io::IOException {
    using ClsBase = ::cls::io::IOException;

public:
    static constexpr std::string_view NO_NULL_REF{"ref pointer cannot be null"};
    static constexpr std::string_view INVALID_CONFORMANCE{"invalid array conformance"};
    // A value would be read or written outside the bytes of the stream.
    static constexpr std::string_view BUFFER_OVERRUN{"buffer overrun"};

    using ClsBase::ClsBase;
    CLS_THROWABLE_BODY(NdrException, "rivorido.rpc.NdrException")
};

}  // namespace rivorido::rpc
