#include "smb/status/CifsException.hpp"

#include <optional>

#include "net/Hexdump.hpp"

namespace rivorido {
namespace {

constexpr std::uint32_t kErrorBits = 0xC0000000u;

std::string hexForm(int errcode) { return "0x" + util::Hexdump::toHexString(errcode, 8); }

// Signed binary search of `key` over rows [lo, hi] of a table whose column is read by `at`.
template <typename At>
int search(std::int32_t key, int lo, int hi, At at) {
    while (hi >= lo) {
        const int mid = lo + (hi - lo) / 2;
        const std::int32_t v = at(mid);
        if (key > v)
            lo = mid + 1;
        else if (key < v)
            hi = mid - 1;
        else
            return mid;
    }
    return -1;
}

int dosRow(int errcode) {
    return search(errcode, 0, static_cast<int>(DosError::DOS_ERROR_CODES.size()) - 1,
                  [](int i) { return DosError::DOS_ERROR_CODES[static_cast<std::size_t>(i)][0]; });
}

}  // namespace

CifsException::CifsException(int errcode, ::cls::Cause rootCause)
    : ::cls::io::IOException(std::optional<std::string>(getMessageByCode(errcode)), nullptr),
      status(getStatusByCode(errcode)),
      rootCause(std::move(rootCause)) {}

CifsException::CifsException(std::string msg)
    : ::cls::io::IOException(std::optional<std::string>(std::move(msg)), nullptr), status(NT_STATUS_UNSUCCESSFUL) {}

CifsException::CifsException(std::string msg, ::cls::Cause rootCause)
    : ::cls::io::IOException(std::optional<std::string>(std::move(msg)), nullptr),
      status(NT_STATUS_UNSUCCESSFUL),
      rootCause(std::move(rootCause)) {}

CifsException::CifsException(int errcode, bool winerr)
    : ::cls::io::IOException(
          std::optional<std::string>(winerr ? getMessageByWinerrCode(errcode) : getMessageByCode(errcode)), nullptr),
      status(winerr ? errcode : getStatusByCode(errcode)) {}

std::string CifsException::getMessageByCode(int errcode) {
    // The table's own text of 0 is not used here.
    if (errcode == 0) return "NT_STATUS_SUCCESS";
    if ((static_cast<std::uint32_t>(errcode) & kErrorBits) == kErrorBits) {
        // Index 0 (success) is left out, so the 0xC... codes ascend as signed values.
        const int i = search(errcode, 1, static_cast<int>(NT_STATUS_CODES.size()) - 1,
                             [](int k) { return NT_STATUS_CODES[static_cast<std::size_t>(k)]; });
        if (i >= 0) return std::string(NT_STATUS_MESSAGES[static_cast<std::size_t>(i)]);
    } else if (const int i = dosRow(errcode); i >= 0) {
        return std::string(DOS_ERROR_MESSAGES[static_cast<std::size_t>(i)]);
    }
    return hexForm(errcode);
}

int CifsException::getStatusByCode(int errcode) {
    // NT errors, and warning or information statuses such as 0x80000005, pass unchanged.
    if ((static_cast<std::uint32_t>(errcode) & kErrorBits) != 0) return errcode;
    if (const int i = dosRow(errcode); i >= 0) return DOS_ERROR_CODES[static_cast<std::size_t>(i)][1];
    return NT_STATUS_UNSUCCESSFUL;
}

std::string CifsException::getMessageByWinerrCode(int errcode) {
    const int i = search(errcode, 0, static_cast<int>(WINERR_CODES.size()) - 1,
                         [](int k) { return WINERR_CODES[static_cast<std::size_t>(k)]; });
    if (i >= 0) return std::string(WINERR_MESSAGES[static_cast<std::size_t>(i)]);
    return std::to_string(errcode);
}

std::string CifsException::toString() const {
    std::string text = ::cls::io::IOException::toString();
    if (rootCause) {
        text += '\n';
        text += rootCause->stackTrace();
    }
    return text;
}

}  // namespace rivorido
