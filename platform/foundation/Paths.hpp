#pragma once
#include <functional>
#include <optional>
#include <string>

// Where the programs keep their files. There is no app-group container or app sandbox here:
// the shared container and each program's own folders are plain per-user folders, chosen by
// environment variables with XDG defaults.
namespace platform::foundation {

// The running program's name (one sandbox and one resource folder per program). Defaults to
// the executable's short name. A name that is empty, "." or "..", or holds "/" is refused.
std::string programName();
bool setProgramName(const std::string& name);

// The folder shared with the main application: $BRAMBLEHOUSE_CONTAINER, else
// $XDG_DATA_HOME/bramblehouse/group (XDG default ~/.local/share). Missing folders on the way
// are created 0700. None when no folder can be named or made.
std::optional<std::string> containerPath();

// The program's own sandbox: $BRAMBLEHOUSE_SANDBOX, else
// $XDG_DATA_HOME/bramblehouse/sandbox/<program name>; created 0700 like the container.
std::optional<std::string> sandboxPath();
// Sandbox + "Library/Caches" and sandbox + "Documents"; named, not created.
std::optional<std::string> cachesPath();
std::optional<std::string> documentsPath();
// Sandbox + "tmp": created 0700 when missing. None unless it is a real folder (not a link)
// owned by this user; group and other bits are taken away.
std::optional<std::string> temporaryPath();

// The default ubiquity (iCloud) container. Absent unless $BRAMBLEHOUSE_UBIQUITY names a
// folder, or a provider set for tests answers.
using UbiquityProvider = std::function<std::optional<std::string>()>;
std::optional<std::string> ubiquityContainerPath();
// Replaces the lookup (an empty function restores the environment lookup). Returns the old one.
UbiquityProvider setUbiquityProvider(UbiquityProvider provider);

// mkdir -p where each folder made is 0700; folders already there are left as they are.
bool makePrivateFolders(const std::string& path);

}  // namespace platform::foundation
