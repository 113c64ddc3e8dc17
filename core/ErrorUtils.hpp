#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace bh {

// The domain of the errors the extension core makes for its own failures.
inline constexpr const char* kErrorDomain = "BH";

// An error value as the extension code passes it: wrappers report these through their
// callbacks instead of throwing. "Error or none" is std::optional<Error>.
struct Error {
    std::string domain;
    std::int64_t code = 0;
    // The user-facing text; none when the error was made without one.
    std::optional<std::string> description;
    // Further information (failing path, underlying error text...), text to text.
    std::map<std::string, std::string> userInfo;

    // The text to show a person: the description, else a generic sentence naming domain and code.
    std::string localizedDescription() const;

    bool operator==(const Error&) const = default;
};

class ErrorUtils {
public:
    // An error of domain "BH" with the code and, when a text is given, that text as its description.
    static Error errorWithDescription(const std::optional<std::string>& description, std::int64_t code);
};

}  // namespace bh
