// Lists the saved connections of the shared store, as the location list shows them.
#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

const char* kUsage =
    "usage: bhstore [--help]\n"
    "Lists the saved connections in the shared container ($BRAMBLEHOUSE_CONTAINER, else\n"
    "$XDG_DATA_HOME/bramblehouse/group): display name, protocol, identifier and properties.\n"
    "Passwords and access tokens are shown only as (set) or (empty).\n";

std::string protocolName(int type) {
    switch (type) {
        case 0: return "Local";
        case 1: return "Dropbox";
        case 2: return "Google Drive";
        case 3: return "SMB";
        case 4: return "OneDrive";
        case 5: return "Box";
        case 6: return "WebDAV";
        case 7: return "FTP";
        default: return "unknown type " + std::to_string(type);
    }
}

// Values that are secrets; they never reach the terminal.
const std::set<std::string> kSecretKeys = {"SMB_PASSWORD_KEY_2", "SMB_TEMP_LOGIN_PASSWD_KEY", "DROPBOX_ACCESS_TOKEN",
                                           "BOX_AUTH_TOKEN", "BOX_ACCESS_TOKEN"};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "bhstore: unknown argument '%s'\n%s", argv[i], kUsage);
        return 2;
    }

    auto& db = bh::DBManager::sharedDBManager();
    if (!db.openDB()) {
        std::fprintf(stderr, "bhstore: cannot open the store in '%s'\n", bh::CommonUtils::getAppFolderPath().c_str());
        return 1;
    }
    const auto list = bh::ServerInfoService::sharedServerInfoService().allServerInfos();
    db.closeDB();

    std::printf("%zu saved connection%s in %s\n", list.size(), list.size() == 1 ? "" : "s",
                bh::CommonUtils::getAppFolderPath().c_str());
    for (const auto& info : list) {
        std::printf("\n%s  [%s]  %s\n", info->displayName().value_or("").c_str(),
                    protocolName(info->protocolType()).c_str(), info->serverID().c_str());
        for (const auto& [key, value] : info->props()) {
            const std::string shown = kSecretKeys.count(key) ? (value.empty() ? "(empty)" : "(set)") : value;
            std::printf("    %s = %s\n", key.c_str(), shown.c_str());
        }
    }
    return 0;
}
