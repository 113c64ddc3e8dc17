#pragma once
// A refused or failed NetBIOS session, with the error class and code of RFC 1002.
#include <cstdint>
#include <string>

#include "platform/cls/IOExceptions.hpp"

namespace rivorido::netbios {

class NbtException : public ::cls::io::IOException {
public:
    // Error classes.
    static constexpr int SUCCESS = 0;
    static constexpr int ERR_NAM_SRVC = 1;
    static constexpr int ERR_SSN_SRVC = 2;

    // Name service codes.
    static constexpr int FMT_ERR = 1;
    static constexpr int SRV_ERR = 2;
    static constexpr int IMP_ERR = 4;
    static constexpr int RFS_ERR = 5;
    static constexpr int ACT_ERR = 6;
    static constexpr int CFT_ERR = 7;

    // Session service codes.
    static constexpr int CONNECTION_REFUSED = -1;
    static constexpr int NOT_LISTENING_CALLED = 0x80;
    static constexpr int NOT_LISTENING_CALLING = 0x81;
    static constexpr int CALLED_NOT_PRESENT = 0x82;
    static constexpr int NO_RESOURCES = 0x83;
    static constexpr int UNSPECIFIED = 0x8F;

    // The message is getErrorString(errorClass, errorCode).
    NbtException(int errorClass, int errorCode);

    static std::string getErrorString(int errorClass, int errorCode);

    // "errorClass=<class>,errorCode=<code>,errorString=<message>".
    std::string toString() const override;

    CLS_THROWABLE_BODY(NbtException, "rivorido.netbios.NbtException")

    std::int32_t errorClass;
    std::int32_t errorCode;
};

}  // namespace rivorido::netbios
