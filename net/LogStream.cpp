#include "net/LogStream.hpp"

#include <mutex>

#include "platform/cls/System.hpp"

namespace rivorido::util {

std::atomic<int> LogStream::level{0};

namespace {

struct Instance {
    std::mutex m;
    std::shared_ptr<LogStream> inst;
};

Instance& instance() {
    // Never destroyed: classes may still log while other statics are torn down.
    static Instance* i = new Instance();
    return *i;
}

}  // namespace

LogStream::LogStream(std::shared_ptr<cls::io::PrintStream> other) : cls::io::PrintStream(std::move(other)) {}

LogStream::~LogStream() = default;

std::shared_ptr<LogStream> LogStream::getInstance() {
    Instance& i = instance();
    std::lock_guard lk(i.m);
    if (!i.inst) {
        // The process's error stream lives for the whole program; nothing to release.
        std::shared_ptr<cls::io::PrintStream> err(std::shared_ptr<void>(), &cls::System::err());
        i.inst = std::make_shared<LogStream>(std::move(err));
    }
    return i.inst;
}

void LogStream::setInstance(std::shared_ptr<cls::io::PrintStream> other) {
    auto fresh = std::make_shared<LogStream>(std::move(other));
    Instance& i = instance();
    std::lock_guard lk(i.m);
    i.inst = std::move(fresh);
}

}  // namespace rivorido::util
