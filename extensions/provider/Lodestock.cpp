#include "extensions/provider/Lodestock.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/UnsentJournal.hpp"
#include "extensions/provider/FileProvider.hpp"
#include "frontend/line/Program.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace bh {
namespace {

const char* const kUsage =
    "usage: lodestock [--group DIR] init | placeholder PATH | start PATH | changed PATH | stop PATH | pending\n"
    "  init         make the document storage folder\n"
    "  placeholder  write the placeholder of PATH\n"
    "  start        PATH starts being provided (an exported file is sent)\n"
    "  changed      a host changed PATH: send it where meta.plist says\n"
    "  stop         PATH stops being provided: it goes, its placeholder stays\n"
    "  pending      list the copies in ~Backup whose upload did not succeed\n"
    "Setting: BRAMBLEHOUSE_SEND_STALL_SECONDS (default 120), how long a send may make no progress.\n"
    "Exit codes: 0 done, 2 usage error.\n";

std::string utcTime(std::int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

int listPending() {
    const UnsentJournal journal = UnsentJournal::backup();
    const auto entries = journal.entries();
    if (entries.empty()) std::printf("no unsent copies\n");
    for (const auto& e : entries) {
        struct stat st {};
        const bool there = ::stat((journal.folder() + "/" + e.name).c_str(), &st) == 0;
        std::printf("%s/%s\t%lld bytes\tto %s in %s (connection %s)\t%s%s\n", journal.folder().c_str(), e.name.c_str(),
                    static_cast<long long>(e.size), e.fileName.c_str(), e.parentFolderPath.c_str(), e.serverID.c_str(),
                    utcTime(e.time).c_str(), there ? "" : "\t(missing)");
    }
    return line::kExitDone;
}

}  // namespace

int runLodestock(int argc, char** argv) {
    line::ProgramOptions options = line::parseOptions(argc, argv);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return line::kExitDone;
    }
    const std::vector<std::string>& rest = options.rest;
    const std::string verb = rest.empty() ? std::string() : rest[0];
    const bool needsPath = verb == "placeholder" || verb == "start" || verb == "changed" || verb == "stop";
    const bool known = needsPath || verb == "init" || verb == "pending";
    if (options.error.empty() && (!known || rest.size() != (needsPath ? 2u : 1u)))
        options.error = verb.empty() ? "a verb is needed" : "unknown or incomplete command: " + verb;
    if (!options.error.empty()) {
        std::fprintf(stderr, "lodestock: %s\n%s", options.error.c_str(), kUsage);
        return line::kExitUsage;
    }
    if (options.group) ::setenv("BRAMBLEHOUSE_CONTAINER", options.group->c_str(), 1);
    if (verb == "pending") return listPending();

    auto provider = FileProvider::makeDefault();
    provider->setOutcomeObserver([](const std::string& text) { std::fprintf(stderr, "lodestock: %s\n", text.c_str()); });
    if (verb == "init") return line::kExitDone;

    const ext::FileURL url = ext::FileURL::fileURLWithPath(rest[1]);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The platform calls providers on its own threads; the main thread serves the main queue.
    platform::dispatch::Queue::global().async([provider, url, verb, done] {
        auto finished = [done](const std::optional<ext::Error>&) { done->store(true); };
        if (verb == "placeholder") {
            provider->providePlaceholder(url, finished);
        } else if (verb == "start") {
            provider->startProvidingItem(url, finished);
        } else if (verb == "changed") {
            provider->itemChanged(url);
            done->store(true);
        } else {
            provider->stopProvidingItem(url);
            done->store(true);
        }
    });
    while (!platform::dispatch::runUntil([&] { return done->load(); }, std::chrono::hours(24))) {
    }
    return line::kExitDone;
}

}  // namespace bh
