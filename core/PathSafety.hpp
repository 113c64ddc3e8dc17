#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bh {

// Checks for names and paths that come from a server before they become local paths: such a
// name must never reach outside the folder it is meant for.
class PathSafety {
public:
    // Not empty, ".", "..", and without "/" or NUL: names exactly one entry of a folder.
    static bool isSafeFileName(std::string_view name);

    // folder joined with name (platform path joining); none when the name is not safe or there
    // is no folder to put it in.
    static std::optional<std::string> appendFileName(std::string_view folder, std::string_view name);

    // True when the relative path, read from some folder, never steps above that folder (empty
    // and "." steps stay, ".." goes one up) and holds no NUL. With `strictlyBelow`, it must also
    // end below the folder, naming something in it rather than the folder itself.
    static bool staysInside(std::string_view relative, bool strictlyBelow = false);
};

}  // namespace bh
