#include "smb/status/NtStatus.hpp"

#include <cstddef>

#include "smb/status/CodeTable.hpp"

namespace rivorido {
namespace {

using Row = util::CodeText;

constexpr Row kRows[] = {
    {NtStatus::NT_STATUS_OK, "The operation completed successfully."},
    {NtStatus::NT_STATUS_UNSUCCESSFUL, "A device attached to the system is not functioning."},
    {NtStatus::NT_STATUS_NOT_IMPLEMENTED, "Incorrect function."},
    {NtStatus::NT_STATUS_INVALID_INFO_CLASS, "The parameter is incorrect."},
    {NtStatus::NT_STATUS_ACCESS_VIOLATION, "Invalid access to memory location."},
    {NtStatus::NT_STATUS_INVALID_HANDLE, "The handle is invalid."},
    {NtStatus::NT_STATUS_INVALID_PARAMETER, "The parameter is incorrect."},
    {NtStatus::NT_STATUS_NO_SUCH_DEVICE, "The system cannot find the file specified."},
    {NtStatus::NT_STATUS_NO_SUCH_FILE, "The system cannot find the file specified."},
    {NtStatus::NT_STATUS_MORE_PROCESSING_REQUIRED, "More data is available."},
    {NtStatus::NT_STATUS_ACCESS_DENIED, "Access is denied."},
    {NtStatus::NT_STATUS_BUFFER_TOO_SMALL, "The data area passed to a system call is too small."},
    {NtStatus::NT_STATUS_OBJECT_NAME_INVALID, "The filename, directory name, or volume label syntax is incorrect."},
    {NtStatus::NT_STATUS_OBJECT_NAME_NOT_FOUND, "The system cannot find the file specified."},
    {NtStatus::NT_STATUS_OBJECT_NAME_COLLISION, "Cannot create a file when that file already exists."},
    {NtStatus::NT_STATUS_PORT_DISCONNECTED, "The handle is invalid."},
    {NtStatus::NT_STATUS_OBJECT_PATH_INVALID, "The specified path is invalid."},
    {NtStatus::NT_STATUS_OBJECT_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {NtStatus::NT_STATUS_OBJECT_PATH_SYNTAX_BAD, "The specified path is invalid."},
    {NtStatus::NT_STATUS_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {NtStatus::NT_STATUS_DELETE_PENDING, "Access is denied."},
    {NtStatus::NT_STATUS_NO_LOGON_SERVERS, "There are currently no logon servers available to service the logon request."},
    {NtStatus::NT_STATUS_USER_EXISTS, "The specified user already exists."},
    {NtStatus::NT_STATUS_NO_SUCH_USER, "The specified user does not exist."},
    {NtStatus::NT_STATUS_WRONG_PASSWORD, "The specified network password is not correct."},
    {NtStatus::NT_STATUS_LOGON_FAILURE, "Logon failure: unknown user name or bad password."},
    {NtStatus::NT_STATUS_ACCOUNT_RESTRICTION, "Logon failure: user account restriction."},
    {NtStatus::NT_STATUS_INVALID_LOGON_HOURS, "Logon failure: account logon time restriction violation."},
    {NtStatus::NT_STATUS_INVALID_WORKSTATION, "Logon failure: user not allowed to log on to this computer."},
    {NtStatus::NT_STATUS_PASSWORD_EXPIRED, "Logon failure: the specified account password has expired."},
    {NtStatus::NT_STATUS_ACCOUNT_DISABLED, "Logon failure: account currently disabled."},
    {NtStatus::NT_STATUS_NONE_MAPPED, "No mapping between account names and security IDs was done."},
    {NtStatus::NT_STATUS_INVALID_SID, "The security ID structure is invalid."},
    {NtStatus::NT_STATUS_INSTANCE_NOT_AVAILABLE, "All pipe instances are busy."},
    {NtStatus::NT_STATUS_PIPE_NOT_AVAILABLE, "All pipe instances are busy."},
    {NtStatus::NT_STATUS_INVALID_PIPE_STATE, "The pipe state is invalid."},
    {NtStatus::NT_STATUS_PIPE_BUSY, "All pipe instances are busy."},
    {NtStatus::NT_STATUS_PIPE_DISCONNECTED, "No process is on the other end of the pipe."},
    {NtStatus::NT_STATUS_PIPE_CLOSING, "The pipe is being closed."},
    {NtStatus::NT_STATUS_PIPE_LISTENING, "Waiting for a process to open the other end of the pipe."},
    {NtStatus::NT_STATUS_FILE_IS_A_DIRECTORY, "Access is denied."},
    {NtStatus::NT_STATUS_DUPLICATE_NAME, "A duplicate name exists on the network."},
    {NtStatus::NT_STATUS_NETWORK_NAME_DELETED, "The specified network name is no longer available."},
    {NtStatus::NT_STATUS_NETWORK_ACCESS_DENIED, "Network access is denied."},
    {NtStatus::NT_STATUS_BAD_NETWORK_NAME, "The network name cannot be found."},
    {NtStatus::NT_STATUS_REQUEST_NOT_ACCEPTED, "No more connections can be made to this remote computer at this time because there are already as many connections as the computer can accept."},
    {NtStatus::NT_STATUS_CANT_ACCESS_DOMAIN_INFO, "Indicates a Windows NT Server could not be contacted or that objects within the domain are protected such that necessary information could not be retrieved."},
    {NtStatus::NT_STATUS_NO_SUCH_DOMAIN, "The specified domain did not exist."},
    {NtStatus::NT_STATUS_NOT_A_DIRECTORY, "The directory name is invalid."},
    {NtStatus::NT_STATUS_CANNOT_DELETE, "Access is denied."},
    {NtStatus::NT_STATUS_INVALID_COMPUTER_NAME, "The format of the specified computer name is invalid."},
    {NtStatus::NT_STATUS_PIPE_BROKEN, "The pipe has been ended."},
    {NtStatus::NT_STATUS_NO_SUCH_ALIAS, "The specified local group does not exist."},
    {NtStatus::NT_STATUS_LOGON_TYPE_NOT_GRANTED, "Logon failure: the user has not been granted the requested logon type at this computer."},
    {NtStatus::NT_STATUS_NO_TRUST_SAM_ACCOUNT, "The SAM database on the Windows NT Server does not have a computer account for this workstation trust relationship."},
    {NtStatus::NT_STATUS_TRUSTED_DOMAIN_FAILURE, "The trust relationship between the primary domain and the trusted domain failed."},
    {NtStatus::NT_STATUS_NOLOGON_WORKSTATION_TRUST_ACCOUNT, "The account used is a Computer Account. Use your global user account or local user account to access this server."},
    {NtStatus::NT_STATUS_PASSWORD_MUST_CHANGE, "The user must change his password before he logs on the first time."},
    {NtStatus::NT_STATUS_NOT_FOUND, "NT_STATUS_NOT_FOUND"},
    {NtStatus::NT_STATUS_ACCOUNT_LOCKED_OUT, "The referenced account is currently locked out and may not be logged on to."},
    {NtStatus::NT_STATUS_PATH_NOT_COVERED, "The remote system is not reachable by the transport."},
    {NtStatus::NT_STATUS_IO_REPARSE_TAG_NOT_HANDLED, "NT_STATUS_IO_REPARSE_TAG_NOT_HANDLED"},
};

static_assert(std::size(kRows) == 62);

constexpr bool strictlyAscendingUnsigned() {
    for (std::size_t i = 1; i < std::size(kRows); ++i)
        if (static_cast<std::uint32_t>(kRows[i - 1].code) >= static_cast<std::uint32_t>(kRows[i].code)) return false;
    return true;
}
constexpr bool errorsFromIndexOne() {
    for (std::size_t i = 1; i < std::size(kRows); ++i)
        if ((static_cast<std::uint32_t>(kRows[i].code) & 0xC0000000u) != 0xC0000000u) return false;
    return kRows[0].code == 0;
}
// The lookup searches error codes by signed value from index 1, which only works on this order.
static_assert(strictlyAscendingUnsigned());
static_assert(errorsFromIndexOne());

}  // namespace

constinit const std::array<std::int32_t, 62> NtStatus::NT_STATUS_CODES = util::codesOf(kRows);

constinit const std::array<std::string_view, 62> NtStatus::NT_STATUS_MESSAGES = util::textsOf(kRows);

}  // namespace rivorido
