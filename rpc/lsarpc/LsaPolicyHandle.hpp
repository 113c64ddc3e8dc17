#pragma once
// An LSA policy handle, opened on the server by its constructor. Closing it sends nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "rpc/ndr/rpc.hpp"

namespace rivorido::rpc {

class DcerpcHandle;

class LsaPolicyHandle : public rpc::policy_handle {
public:
    // A missing server text becomes "\\". CifsException with the NT status when the server
    // refuses; the exchange's failures as sendrecv reports them.
    LsaPolicyHandle(DcerpcHandle& handle, std::optional<std::string> server, std::int32_t access);
    void close() {}
};

}  // namespace rivorido::rpc
