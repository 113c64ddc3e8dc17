// Helpers shared by the SMB wrapper's seam and peer tests.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/ServerInfo.hpp"

namespace smbtest {

// A saved SMB connection to 127.0.0.1 with a user and password, and the learnt
// extended-security choice when given.
inline std::shared_ptr<bh::ServerInfo> connection(const std::string& id, std::optional<std::string> k = std::nullopt) {
    auto i = std::make_shared<bh::ServerInfo>();
    i->setServerID(id);
    i->setProtocolType(3);
    i->setValue(std::string("127.0.0.1"), "SMB_SERVER_ADDR_KEY");
    i->setValue(std::string("u"), "SMB_USER_NAME_KEY");
    i->setValue(std::string("p"), "SMB_PASSWORD_KEY_2");
    i->setValue(std::move(k), "SMB_NOT_USE_EXTEND_KEY");
    return i;
}

// Descriptors of this process still open on `path` (removed files included).
inline int openDescriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lc;
        const std::string target = std::filesystem::read_symlink(e.path(), lc).string();
        if (!lc && target.starts_with(path)) ++n;
    }
    return n;
}

}  // namespace smbtest
