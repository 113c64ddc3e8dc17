#include "platform/foundation/Bundle.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/foundation/Paths.hpp"

#ifndef BH_RESOURCE_DIR
#error "BH_RESOURCE_DIR must name the resource root"
#endif

namespace platform::foundation::bundle {
namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string resourceRoot() {
    const char* env = std::getenv("BRAMBLEHOUSE_RESOURCES");
    return env && *env ? std::string(env) : std::string(BH_RESOURCE_DIR);
}

std::string resourceFolder() { return resourceRoot() + "/" + programName(); }

std::optional<std::string> resourcePath(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    for (const std::string& folder : {resourceFolder(), resourceRoot() + "/common"}) {
        std::string path = folder + "/" + name;
        if (isFile(path)) return path;
    }
    return std::nullopt;
}

}  // namespace platform::foundation::bundle
