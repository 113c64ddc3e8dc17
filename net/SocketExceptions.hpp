#pragma once
// Failures of the socket and address layer. Their text forms ("brivex.net.X" or
// "brivex.net.X: message") are matched by the SMB transport and the SMB wrapper, so the
// qualified names are fixed.
//
//   cls.io.IOException
//   ├── brivex.net.SocketException
//   │   ├── brivex.net.ConnectException
//   │   ├── brivex.net.NoRouteToHostException
//   │   ├── brivex.net.ConnectionResetException
//   │   └── brivex.net.PortUnreachableException
//   ├── brivex.net.UnknownHostException
//   └── cls.io.InterruptedIOException
//       └── brivex.net.SocketTimeoutException      (not a SocketException)
//   cls.RuntimeException
//   └── brivex.net.RemCodesException
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace brivex::net {

CLS_DECLARE_EXCEPTION(SocketException, ::cls::io::IOException, "brivex.net.SocketException");
CLS_DECLARE_EXCEPTION(ConnectException, SocketException, "brivex.net.ConnectException");
CLS_DECLARE_EXCEPTION(NoRouteToHostException, SocketException, "brivex.net.NoRouteToHostException");
CLS_DECLARE_EXCEPTION(ConnectionResetException, SocketException, "brivex.net.ConnectionResetException");
CLS_DECLARE_EXCEPTION(PortUnreachableException, SocketException, "brivex.net.PortUnreachableException");
CLS_DECLARE_EXCEPTION(SocketTimeoutException, ::cls::io::InterruptedIOException,
                      "brivex.net.SocketTimeoutException");
CLS_DECLARE_EXCEPTION(UnknownHostException, ::cls::io::IOException, "brivex.net.UnknownHostException");

// Carries no message.
class RemCodesException : public ::cls::RuntimeException {
public:
    RemCodesException() noexcept {}
    CLS_THROWABLE_BODY(RemCodesException, "brivex.net.RemCodesException")
};

}  // namespace brivex::net
