#pragma once
// Text-to-text property map with an optional map of defaults, a property-file reader and
// writer, and a listing. Each map guards itself, so it may be read and written from several
// threads at once.
//
// File form: "key=value", "key:value" or "key value" per logical line; lines whose first
// non-blank character is '#' or '!' are comments; a line ending in an odd number of
// backslashes continues on the next one (its leading blanks dropped); escapes \t \n \r \f
// \uXXXX and "\c" for any other c. Input is read as UTF-8; store() writes plain ASCII, with
// every other character as \uXXXX (UTF-16 units), so any text reads back exactly.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cls {

namespace io {
class InputStream;
class OutputStream;
class PrintStream;
}  // namespace io

class Properties {
public:
    Properties() = default;
    explicit Properties(std::shared_ptr<const Properties> defaults) : defaults_(std::move(defaults)) {}
    Properties(const Properties& other);
    Properties& operator=(const Properties& other);

    const std::shared_ptr<const Properties>& defaults() const noexcept { return defaults_; }

    // Returns the previous value of this map's own entry.
    std::optional<std::string> setProperty(std::string_view key, std::string_view value);
    std::optional<std::string> remove(std::string_view key);
    void clear();

    // This map's own entry, without the defaults.
    std::optional<std::string> get(std::string_view key) const;
    // The entry, consulting the defaults (and theirs) when this map has none.
    std::optional<std::string> getProperty(std::string_view key) const;
    std::string getProperty(std::string_view key, std::string_view def) const;

    bool containsKey(std::string_view key) const;
    std::size_t size() const;
    bool empty() const;
    // This map's own keys, sorted.
    std::vector<std::string> keys() const;
    // Every key that getProperty answers, defaults included, sorted and without repeats.
    std::vector<std::string> propertyNames() const;
    // A copy of this map's own entries.
    std::map<std::string, std::string, std::less<>> entries() const;

    // Reads property-file text; each entry replaces an equal key as soon as its line is read,
    // so after a read failure (which propagates) the entries before it stay.
    // cls::IllegalArgumentException "Malformed \uxxxx encoding." for a bad \u escape.
    void load(io::InputStream& in);
    void load(std::string_view text);
    // "#" + comments (each line of it), "#" + the date, then this map's own entries, escaped.
    // Lines end with the "line.separator" property.
    void store(io::OutputStream& out, std::optional<std::string_view> comments) const;
    std::string store(std::optional<std::string_view> comments) const;
    // "-- listing properties --", then "key=value" for every name, defaults included.
    void list(io::PrintStream& out) const;

private:
    struct LineSource;
    void loadFrom(LineSource& src);

    mutable std::mutex m_;
    std::map<std::string, std::string, std::less<>> map_;
    std::shared_ptr<const Properties> defaults_;
};

}  // namespace cls
