#pragma once
#include <cstdint>
#include <string>

namespace kit {

// Dates as English texts in the local time zone: medium date "Dec 21, 2024", short time "6:20 PM",
// both together "Dec 21, 2024, 6:20 PM".
class DateFormatter {
public:
    enum class Style { None, Short, Medium };
    void setDateStyle(Style style) { dateStyle_ = style; }
    void setTimeStyle(Style style) { timeStyle_ = style; }
    // Milliseconds since 1970.
    std::string string(std::int64_t millis) const;

private:
    Style dateStyle_ = Style::None;
    Style timeStyle_ = Style::None;
};

}  // namespace kit
