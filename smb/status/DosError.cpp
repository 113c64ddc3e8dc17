#include "smb/status/DosError.hpp"

#include <cstddef>

#include "smb/status/CodeTable.hpp"

namespace rivorido {
namespace {

struct Row {
    std::int32_t dosError;
    std::int32_t ntStatus;
    std::string_view text;
};

constexpr std::int32_t code(std::uint32_t v) { return static_cast<std::int32_t>(v); }

constexpr Row kRows[] = {
    {code(0x00000000u), code(0x00000000u), "The operation completed successfully."},
    {code(0x00010001u), code(0xC0000002u), "Incorrect function."},
    {code(0x00010002u), code(0xC0000002u), "Incorrect function."},
    {code(0x00020001u), code(0xC000000Fu), "The system cannot find the file specified."},
    {code(0x00020002u), code(0xC000006Au), "Bad password."},
    {code(0x00030001u), code(0xC000003Au), "The system cannot find the path specified."},
    {code(0x00030002u), code(0xC00000CBu), "reserved"},
    {code(0x00040002u), code(0xC00000CAu), "The client does not have the necessary access rights to perform the requested function."},
    {code(0x00050001u), code(0xC0000022u), "Access is denied."},
    {code(0x00050002u), code(0xC000000Du), "The TID specified was invalid."},
    {code(0x00060001u), code(0xC0000008u), "The handle is invalid."},
    {code(0x00060002u), code(0xC00000CCu), "The network name cannot be found."},
    {code(0x00080001u), code(0xC000009Au), "Not enough storage is available to process this command."},
    {code(0x00130003u), code(0xC00000A2u), "The media is write protected."},
    {code(0x00150003u), code(0xC0000013u), "The device is not ready."},
    {code(0x001F0001u), code(0xC0000001u), "A device attached to the system is not functioning."},
    {code(0x001F0003u), code(0xC0000001u), "A device attached to the system is not functioning."},
    {code(0x00200001u), code(0xC0000043u), "The process cannot access the file because it is being used by another process."},
    {code(0x00200003u), code(0xC0000043u), "The process cannot access the file because it is being used by another process."},
    {code(0x00210003u), code(0xC0000054u), "The process cannot access the file because another process has locked a portion of the file."},
    {code(0x00270003u), code(0xC000007Fu), "The disk is full."},
    {code(0x00340001u), code(0xC00000BDu), "A duplicate name exists on the network."},
    {code(0x00430001u), code(0xC00000CCu), "The network name cannot be found."},
    {code(0x00470001u), code(0xC00000D0u), "ERRnomoreconn."},
    {code(0x00500001u), code(0xC0000035u), "The file exists."},
    {code(0x00570001u), code(0xC0000003u), "The parameter is incorrect."},
    {code(0x005A0002u), code(0xC00000CEu), "Too many Uids active on this session."},
    {code(0x005B0002u), code(0xC000000Du), "The Uid is not known as a valid user identifier on this session."},
    {code(0x006D0001u), code(0xC000014Bu), "The pipe has been ended."},
    {code(0x007B0001u), code(0xC0000033u), "The filename, directory name, or volume label syntax is incorrect."},
    {code(0x00910001u), code(0xC0000101u), "The directory is not empty."},
    {code(0x00B70001u), code(0xC0000035u), "Cannot create a file when that file already exists."},
    {code(0x00E70001u), code(0xC00000ABu), "All pipe instances are busy."},
    {code(0x00E80001u), code(0xC00000B1u), "The pipe is being closed."},
    {code(0x00E90001u), code(0xC00000B0u), "No process is on the other end of the pipe."},
    {code(0x00EA0001u), code(0xC0000016u), "More data is available."},
    {code(0x08BF0002u), code(0xC0000193u), "This user account has expired."},
    {code(0x08C00002u), code(0xC0000070u), "The user is not allowed to log on from this workstation."},
    {code(0x08C10002u), code(0xC000006Fu), "The user is not allowed to log on at this time."},
    {code(0x08C20002u), code(0xC0000071u), "The password of this user has expired."},
};

static_assert(std::size(kRows) == 40);

// Binary search over the DOS column compares signed values.
constexpr bool strictlyAscending() {
    for (std::size_t i = 1; i < std::size(kRows); ++i)
        if (kRows[i - 1].dosError >= kRows[i].dosError) return false;
    return true;
}
static_assert(strictlyAscending());

}  // namespace

constinit const std::array<std::array<std::int32_t, 2>, 40> DosError::DOS_ERROR_CODES = [] {
    std::array<std::array<std::int32_t, 2>, 40> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = {kRows[i].dosError, kRows[i].ntStatus};
    return a;
}();

constinit const std::array<std::string_view, 40> DosError::DOS_ERROR_MESSAGES = util::textsOf(kRows);

}  // namespace rivorido
