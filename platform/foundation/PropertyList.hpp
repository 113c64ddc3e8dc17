#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// Property lists over libplist: reads XML and binary, writes XML.
namespace platform::foundation::plist {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<std::uint8_t>;

// A point in time, microseconds since 1970-01-01 UTC (what a property-list date can hold).
struct Date {
    std::int64_t usecSince1970 = 0;
    std::int64_t millis() const { return usecSince1970 / 1000; }
    bool operator==(const Date&) const = default;
};

class Value {
public:
    using Storage = std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary>;

    Value() : v_(Dictionary{}) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(std::int64_t i) : v_(i) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    // The held value when it has that type, else nullptr.
    template <class T> const T* get() const { return std::get_if<T>(&v_); }
    template <class T> T* get() { return std::get_if<T>(&v_); }
    const Storage& storage() const { return v_; }

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    Storage v_;
};

// Either format (libplist tells them apart). None for garbage, an empty input, one too large, or
// a binary file with a key or text holding NUL (the library would abort on such a key).
std::optional<Value> parse(std::span<const std::uint8_t> bytes);
std::optional<Value> readFile(const std::string& path);

// XML keeps dates to the whole second. None when a value cannot be written (a date outside
// what the format holds, text with NUL).
std::optional<std::string> toXml(const Value& value);
// XML, written aside in the same folder and moved into place.
bool writeXmlFile(const std::string& path, const Value& value);

}  // namespace platform::foundation::plist
