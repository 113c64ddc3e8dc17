#include "netbios/NbtException.hpp"

#include <optional>

namespace rivorido::netbios {

NbtException::NbtException(int errorClass, int errorCode)
    : ::cls::io::IOException(std::optional<std::string>(getErrorString(errorClass, errorCode)), nullptr),
      errorClass(errorClass),
      errorCode(errorCode) {}

std::string NbtException::getErrorString(int errorClass, int errorCode) {
    switch (errorClass) {
        case SUCCESS:
            return "SUCCESS";
        case ERR_NAM_SRVC:
            if (errorCode == FMT_ERR) return "ERR_NAM_SRVC/FMT_ERR: Format Error";
            return "ERR_NAM_SRVC/Unknown error code: " + std::to_string(errorCode);
        case ERR_SSN_SRVC: {
            std::string result = "ERR_SSN_SRVC/";
            switch (errorCode) {
                case CONNECTION_REFUSED:
                    return result + "Connection refused";
                case NOT_LISTENING_CALLED:
                    return result + "Not listening on called name";
                case NOT_LISTENING_CALLING:
                    return result + "Not listening for calling name";
                case CALLED_NOT_PRESENT:
                    return result + "Called name not present";
                case NO_RESOURCES:
                    return result + "Called name present, but insufficient resources";
                case UNSPECIFIED:
                    return result + "Unspecified error";
                default:
                    return result + "Unknown error code: " + std::to_string(errorCode);
            }
        }
        default:
            return "unknown error class: " + std::to_string(errorClass);
    }
}

std::string NbtException::toString() const {
    return "errorClass=" + std::to_string(errorClass) + ",errorCode=" + std::to_string(errorCode) +
           ",errorString=" + getMessage().value_or("");
}

}  // namespace rivorido::netbios
