#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace bh {

class BaseWrapper;
class ServerInfo;

// Which wrapper the facade creates for a protocol type. The wrappers register themselves
// (1 Dropbox, 2 Google Drive, 3 SMB, 4 OneDrive, 5 Box, 6 WebDAV, 7 FTP family); tests register
// fakes. Only those seven types can have a wrapper; every other type (0 included) gets none.
class WrapperFactory {
public:
    using Creator = std::function<std::shared_ptr<BaseWrapper>(const std::shared_ptr<ServerInfo>&)>;

    static bool isWrapperType(std::int32_t protocolType) { return protocolType >= 1 && protocolType <= 7; }

    // Replaces the creator of a type (an empty one removes it) and returns the previous one.
    // A type outside 1..7 is refused: nothing changes and an empty creator comes back.
    static Creator registerWrapper(std::int32_t protocolType, Creator creator);
    // Registers the creator only when the type has none; true when it did.
    static bool registerWrapperIfAbsent(std::int32_t protocolType, Creator creator);

    // A new wrapper for the connection's type, or none (no creator, or the creator gave none or
    // failed; a failure is logged, never passed on).
    static std::shared_ptr<BaseWrapper> createWrapper(std::int32_t protocolType,
                                                      const std::shared_ptr<ServerInfo>& serverInfo);
};

// The wrappers built into extcore register here (only where no creator is set yet). Called once,
// before the first wrapper is made, so a program needs no reference to a wrapper's own code.
void registerBuiltInWrappers();

}  // namespace bh
