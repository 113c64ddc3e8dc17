/*
 * Turns a millisecond timestamp into local date and time text: the date part is built first, then
 * the time part is appended, each under its own style. With both styles None the result is empty.
 */
#include "platform/kit/DateFormatter.hpp"

#include <cstdio>
#include <ctime>

namespace kit {

std::string DateFormatter::string(std::int64_t millis) const {
    // Rounds down, where plain division would round toward zero: -1 gives (-1 - 999) / 1000 = -1,
    // the second before 1970, not 0.
    std::time_t secs = static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out;
    char buf[64];
    if (dateStyle_ == Style::Medium) {
        std::snprintf(buf, sizeof buf, "%s %d, %d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
        out = buf;
    } else if (dateStyle_ == Style::Short) {
        // tm_year counts from 1900, so 2005 is 105 and prints as 05.
        std::snprintf(buf, sizeof buf, "%d/%d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
        out = buf;
    }
    if (timeStyle_ != Style::None) {
        int hour = tm.tm_hour % 12;
        // Midnight and noon both give 0 here and must read 12.
        if (hour == 0) hour = 12;
        if (timeStyle_ == Style::Medium)
            std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", hour, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
        else
            std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
        if (!out.empty()) out += ", ";
        out += buf;
    }
    return out;
}

}  // namespace kit
