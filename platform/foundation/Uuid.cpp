/*
 * Has libuuid draw a random UUID and returns its 36 characters without the closing NUL.
 */
#include "platform/foundation/Uuid.hpp"

#include <uuid/uuid.h>

namespace platform::foundation {

std::string generateUUID() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return std::string(text, 36);
}

}  // namespace platform::foundation
