#pragma once
// A parsed binding text: protocol, server, endpoint (lower case), other options in the order
// they were given, and the interface identity that the endpoint's pipe name selects.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/ndr/UUID.hpp"

namespace rivorido::rpc {

class DcerpcBinding {
public:
    DcerpcBinding(std::string proto, std::string server) : proto(std::move(proto)), server(std::move(server)) {}

    // Adds or replaces a pipe name's syntax ("<uuid>:<major>.<minor>") in the process-wide table.
    static void addInterface(const std::string& name, const std::string& syntax);
    // The syntax of a pipe name, when the table has it.
    static std::optional<std::string> getInterface(const std::string& name);

    // "endpoint" sets the endpoint and the interface: DcerpcException "Bad endpoint: <ep>"
    // unless it is "\pipe\" and a pipe of the table. Other keys are kept.
    void setOption(const std::string& key, std::string value);
    std::optional<std::string> getOption(const std::string& key) const;

    // proto ":" server "[" endpoint {"," key "=" value} "]".
    std::string toString() const;

    std::string proto;
    std::string server;
    std::string endpoint;
    std::vector<std::pair<std::string, std::string>> options;
    UUID uuid;
    int major = 0;
    int minor = 0;
};

}  // namespace rivorido::rpc
