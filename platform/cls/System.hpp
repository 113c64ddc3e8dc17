#pragma once
// Process-wide properties, the standard error print stream and the wall clock.
// The table is made at its first use (never during static initialisation), so a program or a
// test can set environment variables and properties before any layer reads them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cls {

class Properties;
namespace io {
class PrintStream;
}

class System {
public:
    // Keys filled in when the table is made.
    static constexpr std::string_view kOsName = "os.name";                // uname sysname
    static constexpr std::string_view kLineSeparator = "line.separator";  // "\n"
    static constexpr std::string_view kTempDir = "temp.dir";              // $TMPDIR or "/tmp"
    static constexpr std::string_view kFileEncoding = "file.encoding";    // "UTF-8"

    // The table itself; Properties guards itself, so it may be shared between threads.
    static Properties& properties();

    static std::optional<std::string> getProperty(std::string_view key);
    static std::string getProperty(std::string_view key, std::string_view def);
    // Returns the previous value.
    static std::optional<std::string> setProperty(std::string_view key, std::string_view value);
    static std::optional<std::string> clearProperty(std::string_view key);
    // Every name, in the table's enumeration order (sorted).
    static std::vector<std::string> names();

    static std::string lineSeparator();

    // Milliseconds since 1970 (wall clock; use steady_clock for elapsed time).
    static std::int64_t currentTimeMillis();

    // A print stream over file descriptor 2, shared by the whole process.
    static io::PrintStream& err();
};

}  // namespace cls
