#include "smb/conn/ThreadDictionary.hpp"

#include <cmath>
#include <limits>
#include <map>

namespace rivorido {
namespace {

using Map = std::map<std::string, ThreadDictionary::Value, std::less<>>;

Map& current() {
    thread_local Map map;
    return map;
}

}  // namespace

void ThreadDictionary::set(std::string_view key, Value value) {
    Map& m = current();
    if (auto it = m.find(key); it != m.end())
        it->second = std::move(value);
    else
        m.emplace(std::string(key), std::move(value));
}

bool ThreadDictionary::remove(std::string_view key) {
    Map& m = current();
    auto it = m.find(key);
    if (it == m.end()) return false;
    m.erase(it);
    return true;
}

void ThreadDictionary::clear() { current().clear(); }

std::optional<ThreadDictionary::Value> ThreadDictionary::get(std::string_view key) {
    const Map& m = current();
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

std::optional<std::int32_t> ThreadDictionary::getIntValue(std::string_view key) {
    const Map& m = current();
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) {
        if (*i < lo || *i > hi) return std::nullopt;
        return static_cast<std::int32_t>(*i);
    }
    if (const auto* d = std::get_if<double>(&it->second)) {
        const double t = std::trunc(*d);
        // NaN fails both comparisons.
        if (!(t >= static_cast<double>(lo) && t <= static_cast<double>(hi))) return std::nullopt;
        return static_cast<std::int32_t>(t);
    }
    return std::nullopt;
}

ThreadDictionary::Scope::Scope(std::string_view key, Value value) : key_(key), previous_(get(key)) {
    set(key_, std::move(value));
}

ThreadDictionary::Scope::~Scope() {
    if (previous_)
        set(key_, std::move(*previous_));
    else
        remove(key_);
}

}  // namespace rivorido
