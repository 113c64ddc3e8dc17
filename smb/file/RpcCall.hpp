#pragma once
// One DCE/RPC call on a handle of its own: the handle is closed in every case; a failure of the
// close after a good call is logged (level 4) and dropped, one after a failed call is dropped.
#include <memory>
#include <string>

#include "net/LogStream.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcHandle.hpp"
#include "rpc/DcerpcMessage.hpp"

namespace rivorido {

inline void rpcCall(const std::string& binding, const std::shared_ptr<NtlmPasswordAuthentication>& auth, int port,
                    rpc::DcerpcMessage& msg) {
    auto handle = rpc::DcerpcHandle::getHandle(binding, auth, port);
    try {
        handle->sendrecv(msg);
    } catch (...) {
        try {
            handle->close();
        } catch (const cls::io::IOException&) {
        }
        throw;
    }
    try {
        handle->close();
    } catch (const cls::io::IOException& ioe) {
        if (util::LogStream::enabled(4)) util::LogStream::getInstance()->print(ioe.stackTrace());
    }
}

}  // namespace rivorido
