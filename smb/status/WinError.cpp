#include "smb/status/WinError.hpp"

#include <cstddef>

#include "smb/status/CodeTable.hpp"

namespace rivorido {
namespace {

using Row = util::CodeText;

constexpr Row kRows[] = {
    {WinError::ERROR_SUCCESS, "The operation completed successfully."},
    {WinError::ERROR_ACCESS_DENIED, "Access is denied."},
    {WinError::ERROR_REQ_NOT_ACCEP, "No more connections can be made to this remote computer at this time because there are already as many connections as the computer can accept."},
    {WinError::ERROR_BAD_PIPE, "The pipe state is invalid."},
    {WinError::ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {WinError::ERROR_NO_DATA, "The pipe is being closed."},
    {WinError::ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {WinError::ERROR_MORE_DATA, "More data is available."},
    {WinError::ERROR_NO_BROWSER_SERVERS_FOUND, "The list of servers for this workgroup is not currently available."},
};

static_assert(std::size(kRows) == 9);

static_assert(util::strictlyAscending(kRows));

}  // namespace

constinit const std::array<std::int32_t, 9> WinError::WINERR_CODES = util::codesOf(kRows);

constinit const std::array<std::string_view, 9> WinError::WINERR_MESSAGES = util::textsOf(kRows);

}  // namespace rivorido
