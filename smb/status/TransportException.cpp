#include "smb/status/TransportException.hpp"

#include <optional>

namespace rivorido::util {

TransportException::TransportException(std::string msg)
    : ::cls::io::IOException(std::optional<std::string>(std::move(msg)), nullptr) {}

TransportException::TransportException(::cls::Cause rootCause)
    : ::cls::io::IOException(std::optional<std::string>(), nullptr), rootCause(std::move(rootCause)) {}

TransportException::TransportException(std::string msg, ::cls::Cause rootCause)
    : ::cls::io::IOException(std::optional<std::string>(std::move(msg)), nullptr), rootCause(std::move(rootCause)) {}

std::string TransportException::toString() const {
    std::string text = ::cls::io::IOException::toString();
    if (rootCause) {
        text += '\n';
        text += rootCause->stackTrace();
    }
    return text;
}

}  // namespace rivorido::util
