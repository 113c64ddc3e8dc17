#include "core/ErrorUtils.hpp"

namespace bh {

std::string Error::localizedDescription() const {
    if (description) {
        return *description;
    }
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

Error ErrorUtils::errorWithDescription(const std::optional<std::string>& description, std::int64_t code) {
    Error e;
    e.domain = kErrorDomain;
    e.code = code;
    e.description = description;
    return e;
}

}  // namespace bh
