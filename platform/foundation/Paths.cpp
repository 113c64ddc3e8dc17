/*
 * Works out the per-user folders from environment variables, falling back to XDG locations and
 * then the password database. containerPath and sandboxPath share privateFolder, which also
 * creates the folder; the caches, documents and temporary paths build on sandboxPath. The sandbox
 * default contains the program name, so setProgramName has to come before the first path is asked
 * for if the paths are to agree. One mutex guards the program name and the ubiquity provider.
 */
#include "platform/foundation/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform::foundation {
namespace {

std::mutex g_mutex;
std::string g_programName;
UbiquityProvider g_ubiquity;

// A variable set to the empty string counts as unset, so callers may look at the first character
// of a result.
std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> homeFolder() {
    if (auto home = envValue("HOME"); home && (*home)[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    // pw_dir points into `buf`, so the text is copied out before the buffer goes.
    return std::string(found->pw_dir);
}

// XDG asks that a relative $XDG_DATA_HOME be ignored.
std::optional<std::string> dataHome() {
    if (auto xdg = envValue("XDG_DATA_HOME"); xdg && (*xdg)[0] == '/') return xdg;
    auto home = homeFolder();
    if (!home) return std::nullopt;
    return *home + "/.local/share";
}

// `tail` applies to the default alone; a folder named by the variable is used as it is, less
// trailing slashes.
std::optional<std::string> privateFolder(const char* envName, const std::string& tail) {
    std::optional<std::string> path = envValue(envName);
    if (!path) {
        auto base = dataHome();
        if (!base) return std::nullopt;
        path = *base + "/bramblehouse/" + tail;
    }
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    if (!makePrivateFolders(*path)) return std::nullopt;
    return path;
}

bool validProgramName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string programName() {
    std::lock_guard lock(g_mutex);
    // Empty means not chosen yet. The first call settles the name, and later ones return it until
    // setProgramName changes it.
    if (g_programName.empty()) {
        std::string name = program_invocation_short_name ? program_invocation_short_name : "";
        g_programName = validProgramName(name) ? name : "bramblehouse";
    }
    return g_programName;
}

bool setProgramName(const std::string& name) {
    if (!validProgramName(name)) return false;
    std::lock_guard lock(g_mutex);
    g_programName = name;
    return true;
}

bool makePrivateFolders(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t pos = 0;
    // Makes one prefix per round: "/a/b" tries "/a", then "/a/b". When find gives npos, substr
    // takes the whole path and the loop ends.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string prefix = path.substr(0, pos);
        // Skips the prefixes that doubled or trailing slashes produce, such as "a/" in "a//b".
        if (prefix.empty() || prefix.back() == '/') continue;
        // EEXIST is fine for parents already there. If the entry is a file instead, a later mkdir
        // or the final stat fails.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> containerPath() { return privateFolder("BRAMBLEHOUSE_CONTAINER", "group"); }

std::optional<std::string> sandboxPath() {
    return privateFolder("BRAMBLEHOUSE_SANDBOX", "sandbox/" + programName());
}

std::optional<std::string> cachesPath() {
    auto base = sandboxPath();
    if (!base) return std::nullopt;
    return *base + "/Library/Caches";
}

std::optional<std::string> documentsPath() {
    auto base = sandboxPath();
    if (!base) return std::nullopt;
    return *base + "/Documents";
}

std::optional<std::string> temporaryPath() {
    auto base = sandboxPath();
    if (!base) return std::nullopt;
    std::string tmp = *base + "/tmp";
    // A single mkdir is enough, since sandboxPath has already made the parent.
    if (::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Scratch files are deleted recursively later: never hand out a link or someone else's folder.
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(tmp.c_str(), 0700) != 0) return std::nullopt;
    return tmp;
}

std::optional<std::string> ubiquityContainerPath() {
    UbiquityProvider provider;
    {
        std::lock_guard lock(g_mutex);
        provider = g_ubiquity;
    }
    // Called on a copy after the lock is released, so a provider may use functions here that take
    // the same mutex without deadlock.
    if (provider) return provider();
    return envValue("BRAMBLEHOUSE_UBIQUITY");
}

UbiquityProvider setUbiquityProvider(UbiquityProvider provider) {
    std::lock_guard lock(g_mutex);
    // After the swap the parameter holds the old provider, which is what gets returned.
    std::swap(provider, g_ubiquity);
    return provider;
}

}  // namespace platform::foundation
