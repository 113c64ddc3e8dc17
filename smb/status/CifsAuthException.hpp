#pragma once
// The server refused the credentials.
#include "smb/status/CifsException.hpp"

namespace rivorido {

class CifsAuthException : public CifsException {
public:
    // No message, status 0: raised by callers that drive their own retry.
    CifsAuthException() noexcept {}
    // Message and status from the NT status or DOS error of the refused request.
    explicit CifsAuthException(int errcode) : CifsException(errcode, nullptr) {}

    CLS_THROWABLE_BODY(CifsAuthException, "rivorido.CifsAuthException")
};

}  // namespace rivorido
