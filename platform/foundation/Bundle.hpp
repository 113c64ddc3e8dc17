#pragma once
#include <optional>
#include <string>

// Resources shipped with the programs. The resource root holds one folder per program and
// "common" for what every program ships. The root is $BRAMBLEHOUSE_RESOURCES, else the folder
// the build was configured with.
namespace platform::foundation::bundle {

std::string resourceRoot();
// Root + program name.
std::string resourceFolder();
// The program's own file of that name, else the common one; none when neither is a file or the
// name is not a plain file name.
std::optional<std::string> resourcePath(const std::string& name);

}  // namespace platform::foundation::bundle
