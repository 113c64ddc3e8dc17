#pragma once
// Win32 error codes that remote procedure calls return, with their English texts; the codes
// ascend, and the text of WINERR_CODES[i] is WINERR_MESSAGES[i].
#include <array>
#include <cstdint>
#include <string_view>

namespace rivorido {

struct WinError {
    static constexpr std::int32_t ERROR_SUCCESS = 0;
    static constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
    static constexpr std::int32_t ERROR_REQ_NOT_ACCEP = 71;
    static constexpr std::int32_t ERROR_BAD_PIPE = 230;
    static constexpr std::int32_t ERROR_PIPE_BUSY = 231;
    static constexpr std::int32_t ERROR_NO_DATA = 232;
    static constexpr std::int32_t ERROR_PIPE_NOT_CONNECTED = 233;
    static constexpr std::int32_t ERROR_MORE_DATA = 234;
    static constexpr std::int32_t ERROR_NO_BROWSER_SERVERS_FOUND = 6118;

    static const std::array<std::int32_t, 9> WINERR_CODES;
    static const std::array<std::string_view, 9> WINERR_MESSAGES;
};

}  // namespace rivorido
