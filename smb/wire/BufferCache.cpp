#include "smb/wire/BufferCache.hpp"

#include <mutex>
#include <optional>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

namespace {

struct Pool {
    std::mutex lock;
    std::vector<std::optional<BufferCache::Buffer>> cache;
    int freeBuffers = 0;

    Pool() {
        const int max = Config::getInt(config::SMB_MAX_BUFFERS, config::SMB_MAX_BUFFERS_DEFAULT);
        cache.resize(static_cast<std::size_t>(max > 0 ? max : 0));
    }

    BufferCache::Buffer take() {
        if (freeBuffers > 0) {
            for (auto& slot : cache) {
                if (slot) {
                    BufferCache::Buffer buf = std::move(*slot);
                    slot.reset();
                    --freeBuffers;
                    return buf;
                }
            }
        }
        return BufferCache::Buffer(static_cast<std::size_t>(BufferCache::TRANSACTION_BUF_SIZE), 0);
    }
};

Pool& pool() {
    static Pool* p = new Pool();  // outlives every exchange, even at exit
    return *p;
}

}  // namespace

int BufferCache::MAX_BUFFERS() { return static_cast<int>(pool().cache.size()); }

BufferCache::Buffer BufferCache::getBuffer() {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.take();
}

void BufferCache::getBuffers(CifsCmdTransaction& request, CifsCmdTransactionResponse& response) {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    request.txn_buf = p.take();
    response.txn_buf = p.take();
}

void BufferCache::releaseBuffer(Buffer&& buf) {
    if (buf.size() != static_cast<std::size_t>(TRANSACTION_BUF_SIZE)) {
        buf = Buffer();
        return;
    }
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.freeBuffers < static_cast<int>(p.cache.size())) {
        for (auto& slot : p.cache) {
            if (!slot) {
                slot = std::move(buf);
                ++p.freeBuffers;
                break;
            }
        }
    }
    buf = Buffer();
}

int BufferCache::freeBuffers() {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.freeBuffers;
}

}  // namespace rivorido
