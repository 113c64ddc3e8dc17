#pragma once
// The failure the SMB1 engine reports: an I/O failure with a 32-bit NT status and, optionally,
// the failure that caused it. Status constants and code tables are reachable through it.
#include <cstdint>
#include <string>

#include "platform/cls/IOExceptions.hpp"
#include "smb/status/DosError.hpp"
#include "smb/status/NtStatus.hpp"
#include "smb/status/WinError.hpp"

namespace rivorido {

class CifsException : public ::cls::io::IOException, public NtStatus, public DosError, public WinError {
public:
    // The constructors up to (msg, rootCause) are meant for the engine itself.

    // No message, status 0.
    CifsException() noexcept {}
    // Message and status from the NT status or DOS error `errcode`; rootCause may be null.
    CifsException(int errcode, ::cls::Cause rootCause);
    // Status NT_STATUS_UNSUCCESSFUL.
    explicit CifsException(std::string msg);
    explicit CifsException(const char* msg) : CifsException(std::string(msg ? msg : "null")) {}
    CifsException(std::string msg, ::cls::Cause rootCause);
    // With winerr, a Win32 error: its text, and the code itself as status. Otherwise as
    // (errcode, no cause).
    CifsException(int errcode, bool winerr);

    // Text of an NT status or DOS error: "NT_STATUS_SUCCESS" for 0, "0x" and eight upper-case
    // hex digits when no table knows the code.
    static std::string getMessageByCode(int errcode);
    // An NT status (either top bit set) is kept; a DOS error maps through its table;
    // NT_STATUS_UNSUCCESSFUL when it is in none.
    static int getStatusByCode(int errcode);
    // Text of a Win32 error, or the code in signed decimal.
    static std::string getMessageByWinerrCode(int errcode);

    int getNtStatus() const noexcept { return status; }
    const ::cls::Cause& getRootCause() const noexcept { return rootCause; }

    // The usual text form; with a root cause, a line feed and the cause's stack trace follow.
    std::string toString() const override;

    CLS_THROWABLE_BODY(CifsException, "rivorido.CifsException")

private:
    std::int32_t status = 0;
    ::cls::Cause rootCause;
};

}  // namespace rivorido
