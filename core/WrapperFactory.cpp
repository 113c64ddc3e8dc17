/*
 * Maps protocol types to creator functions in one process-wide table guarded by a mutex.
 * Registration fills or swaps a slot; `createWrapper` first lets the built-in wrappers register,
 * then copies the creator out of the table and runs it.
 */
#include "core/WrapperFactory.hpp"

#include <array>
#include <exception>
#include <mutex>
#include <string>

#include "core/BaseWrapper.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"

namespace bh {
namespace {

// Slot 0 stays empty, since `isWrapperType` admits only 1 to 7 before the array is indexed.
struct Registry {
    std::mutex mutex;
    std::array<WrapperFactory::Creator, 8> creators;  // indexed by protocol type
};

// Built on first use, so wrappers may register from their own static initialisers; never destroyed.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

WrapperFactory::Creator WrapperFactory::registerWrapper(std::int32_t protocolType, Creator creator) {
    if (!isWrapperType(protocolType)) return {};
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // After the swap `creator` holds the previous one, which the caller can register again to
    // restore it.
    std::swap(r.creators[static_cast<std::size_t>(protocolType)], creator);
    return creator;
}

bool WrapperFactory::registerWrapperIfAbsent(std::int32_t protocolType, Creator creator) {
    if (!isWrapperType(protocolType) || !creator) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.creators[static_cast<std::size_t>(protocolType)];
    if (slot) return false;
    slot = std::move(creator);
    return true;
}

std::shared_ptr<BaseWrapper> WrapperFactory::createWrapper(std::int32_t protocolType,
                                                           const std::shared_ptr<ServerInfo>& serverInfo) {
    if (!isWrapperType(protocolType)) return nullptr;
    static platform::dispatch::OnceFlag builtIns;
    // Runs before the lock is taken, because registration locks the same non-recursive mutex.
    builtIns.call([] { registerBuiltInWrappers(); });
    Creator creator;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // The copy lets the creator run without the lock, so it may itself register or create
        // wrappers, and a slow one does not block other threads.
        creator = r.creators[static_cast<std::size_t>(protocolType)];
    }
    if (!creator) return nullptr;
    try {
        return creator(serverInfo);
    } catch (const std::exception& e) {
        platform::log::system(std::string("WrapperFactory: cannot create the wrapper of type ") +
                              std::to_string(protocolType) + ": " + e.what());
    } catch (...) {
        platform::log::system("WrapperFactory: cannot create the wrapper of type " + std::to_string(protocolType));
    }
    return nullptr;
}

}  // namespace bh
