/*
 * Judges names and relative paths purely as text, without touching the disk, so symbolic links are
 * not considered.
 */
#include "core/PathSafety.hpp"

#include "core/StringUtils.hpp"

namespace bh {

bool PathSafety::isSafeFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> PathSafety::appendFileName(std::string_view folder, std::string_view name) {
    if (folder.empty() || !isSafeFileName(name)) return std::nullopt;
    return StringUtils::stringByAppendingPathComponent(folder, name);
}

// Tracks the depth after each step: "a/../b" runs 1, 0, 1 and passes, while "a/../../a" reaches -1
// and fails at once, although it would come back up to 0. "a/.." ends at 0, so it fails only with
// strictlyBelow.
bool PathSafety::staysInside(std::string_view relative, bool strictlyBelow) {
    if (relative.find('\0') != std::string_view::npos) return false;
    long depth = 0;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view step = relative.substr(pos, end - pos);
        if (step == "..") {
            if (--depth < 0) return false;
        } else if (!step.empty() && step != ".") {
            ++depth;
        }
        pos = end + 1;
    }
    return !strictlyBelow || depth > 0;
}

}  // namespace bh
