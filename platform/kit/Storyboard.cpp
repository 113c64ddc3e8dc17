/*
 * Keeps a process-wide table of storyboards by name and builds new screens from their factories. A
 * storyboard has to be defined before it is looked up, and each screen it makes is told which
 * storyboard it came from.
 */
#include "platform/kit/Storyboard.hpp"

#include <mutex>

namespace kit {
namespace {
std::mutex g_mutex;
std::map<std::string, std::shared_ptr<Storyboard>>& registry() {
    // Never deleted, so the table still works while other static objects are destroyed at exit.
    // Callers hold g_mutex.
    static auto* map = new std::map<std::string, std::shared_ptr<Storyboard>>();
    return *map;
}
}  // namespace

void Storyboard::define(const std::string& name, Definition definition) {
    std::lock_guard lock(g_mutex);
    // Replacing swaps only the table's pointer; whoever holds the earlier storyboard keeps it.
    registry()[name] = std::make_shared<Storyboard>(std::move(definition));
}

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) {
    std::lock_guard lock(g_mutex);
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

ViewControllerPtr Storyboard::instantiate(const std::string& identifier) {
    auto it = definition_.screens.find(identifier);
    if (it == definition_.screens.end() || !it->second) return nullptr;
    ViewControllerPtr vc = it->second();
    if (!vc) return nullptr;
    // Needs this storyboard to be owned by a shared_ptr, as define makes it; otherwise
    // shared_from_this throws.
    vc->setStoryboard(shared_from_this());
    if (auto* table = dynamic_cast<TableViewController*>(vc.get()))
        for (const auto& [id, factory] : definition_.cells) table->tableView()->registerPrototype(id, factory);
    return vc;
}

ViewControllerPtr Storyboard::instantiateInitial() { return instantiate(definition_.initial); }

}  // namespace kit
