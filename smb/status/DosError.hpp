#pragma once
// DOS errors of SMB1 headers that carry no NT status (error class in the low byte, error code
// in the upper 16 bits), each with the NT status it stands for and its English text. The rows
// ascend by DOS error; DOS_ERROR_CODES[i] = {DOS error, NT status}, its text DOS_ERROR_MESSAGES[i].
#include <array>
#include <cstdint>
#include <string_view>

namespace rivorido {

struct DosError {
    static const std::array<std::array<std::int32_t, 2>, 40> DOS_ERROR_CODES;
    static const std::array<std::string_view, 40> DOS_ERROR_MESSAGES;
};

}  // namespace rivorido
