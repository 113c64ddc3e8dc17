#include "core/SmbSessions.hpp"

#include <mutex>

#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/wire/SmbConstants.hpp"

namespace bh {

void closeSMBConnection() {
    auto& pool = rivorido::CifsCmdConstants::CONNECTIONS();
    std::lock_guard lock(pool.monitor);
    for (const auto& transport : pool.items) {
        if (!transport) continue;
        for (const auto& session : transport->sessions())
            if (session) session->logoff(false);
    }
    pool.items.clear();
}

}  // namespace bh
