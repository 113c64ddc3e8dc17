#include "rpc/DcerpcBinding.hpp"

#include <map>
#include <mutex>

#include "platform/cls/Numbers.hpp"
#include "platform/cls/TextCase.hpp"
#include "rpc/DcerpcException.hpp"

namespace rivorido::rpc {

namespace {

struct Interfaces {
    std::mutex lock;
    std::map<std::string, std::string> table{
        {"srvsvc", "4b324fc8-1670-01d3-1278-5a47bf6ee188:3.0"},
        {"lsarpc", "12345778-1234-abcd-ef00-0123456789ab:0.0"},
        {"samr", "12345778-1234-abcd-ef00-0123456789ac:1.0"},
        {"netdfs", "4fc742e0-4a10-11cf-8273-00aa004ae673:3.0"},
    };
};

Interfaces& interfaces() {
    static Interfaces i;
    return i;
}

}  // namespace

void DcerpcBinding::addInterface(const std::string& name, const std::string& syntax) {
    Interfaces& i = interfaces();
    std::lock_guard<std::mutex> hold(i.lock);
    i.table[name] = syntax;
}

std::optional<std::string> DcerpcBinding::getInterface(const std::string& name) {
    Interfaces& i = interfaces();
    std::lock_guard<std::mutex> hold(i.lock);
    auto it = i.table.find(name);
    if (it == i.table.end()) return std::nullopt;
    return it->second;
}

void DcerpcBinding::setOption(const std::string& key, std::string value) {
    if (key == "endpoint") {
        endpoint = ::cls::text::toLower(value);
        if (endpoint.rfind("\\pipe\\", 0) == 0) {
            if (std::optional<std::string> syntax = getInterface(endpoint.substr(6))) {
                const std::size_t c = syntax->find(':');
                const std::size_t p = syntax->find('.', c == std::string::npos ? 0 : c + 1);
                if (c != std::string::npos && p != std::string::npos) {
                    uuid = UUID(std::string_view(*syntax).substr(0, c));
                    major = ::cls::parseInt(syntax->substr(c + 1, p - c - 1));
                    minor = ::cls::parseInt(syntax->substr(p + 1));
                    return;
                }
            }
        }
        throw DcerpcException("Bad endpoint: " + endpoint);
    }
    for (auto& [k, v] : options) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    options.emplace_back(key, std::move(value));
}

std::optional<std::string> DcerpcBinding::getOption(const std::string& key) const {
    if (key == "endpoint") return endpoint;
    for (const auto& [k, v] : options)
        if (k == key) return v;
    return std::nullopt;
}

std::string DcerpcBinding::toString() const {
    std::string s = proto + ":" + server + "[" + endpoint;
    for (const auto& [k, v] : options) s += "," + k + "=" + v;
    return s + "]";
}

}  // namespace rivorido::rpc
