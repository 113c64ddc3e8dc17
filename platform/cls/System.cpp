/*
 * Gives the process one property table and one error stream, each created by the first call that
 * needs it. Both are function-local statics, which C++ initialises once even when several threads
 * arrive together. The property calls all pass through properties() to that table, while the clock
 * call uses no shared state.
 */
#include "platform/cls/System.hpp"

#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>

#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Properties.hpp"

namespace cls {
namespace {

Properties* makeTable() {
    auto* p = new Properties();
    struct utsname u {};
    // If uname fails, "Linux" stands in, so the key is present either way.
    p->setProperty(System::kOsName, ::uname(&u) == 0 ? u.sysname : "Linux");
    p->setProperty(System::kLineSeparator, "\n");
    // An empty TMPDIR counts as unset. The variable is read once, so changing it after the table
    // exists has no effect here.
    const char* tmp = std::getenv("TMPDIR");
    p->setProperty(System::kTempDir, tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    p->setProperty(System::kFileEncoding, "UTF-8");
    return p;
}

}  // namespace

Properties& System::properties() {
    // Never destroyed: layers may still read properties while other statics are torn down.
    static Properties* table = makeTable();
    return *table;
}

std::optional<std::string> System::getProperty(std::string_view key) {
    return properties().getProperty(key);
}

std::string System::getProperty(std::string_view key, std::string_view def) {
    return properties().getProperty(key, def);
}

std::optional<std::string> System::setProperty(std::string_view key, std::string_view value) {
    return properties().setProperty(key, value);
}

std::optional<std::string> System::clearProperty(std::string_view key) {
    return properties().remove(key);
}

std::vector<std::string> System::names() { return properties().propertyNames(); }

// The default applies once the entry has been taken out with clearProperty.
std::string System::lineSeparator() { return getProperty(kLineSeparator, "\n"); }

std::int64_t System::currentTimeMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

io::PrintStream& System::err() {
    // Not deleted, so failures can still be printed during static destruction.
    static io::PrintStream* stream = new io::PrintStream();
    return *stream;
}

}  // namespace cls
