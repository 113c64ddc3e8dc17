#pragma once
#include <string>

namespace platform::foundation {

// A random UUID as upper-case text, 8-4-4-4-12 hexadecimal digits.
std::string generateUUID();

}  // namespace platform::foundation
