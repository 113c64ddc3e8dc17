#pragma once
// No response arrived within the response time-out.
#include <string>

#include "smb/status/CifsException.hpp"

namespace rivorido {

class CifsTimeOutException : public CifsException {
public:
    // No message, status 0.
    CifsTimeOutException() noexcept {}
    // Status NT_STATUS_UNSUCCESSFUL, as every message-built CifsException.
    explicit CifsTimeOutException(std::string msg) : CifsException(std::move(msg)) {}
    explicit CifsTimeOutException(const char* msg) : CifsException(msg) {}

    CLS_THROWABLE_BODY(CifsTimeOutException, "rivorido.CifsTimeOutException")
};

}  // namespace rivorido
