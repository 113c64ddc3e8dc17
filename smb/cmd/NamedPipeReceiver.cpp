#include "smb/cmd/NamedPipeReceiver.hpp"

#include <cstring>
#include <string>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace rivorido {

int NamedPipeReplyResponse::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    requireInside(buffer, bufferIndex, len, "pipe data");
    if (receiver_)
        receiver_->receiveReply(buffer.subspan(static_cast<std::size_t>(bufferIndex), static_cast<std::size_t>(len)));
    return len;
}

namespace pipedata {

std::span<const std::uint8_t> slice(std::span<const std::uint8_t> b, int off, int len) {
    if (len < 0) len = 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IllegalArgumentException("pipe data outside its array");
    return b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
}

int write(std::span<const std::uint8_t> data, std::span<std::uint8_t> dst, int dstIndex, const char* what) {
    if (dstIndex < 0 || static_cast<std::size_t>(dstIndex) > dst.size() ||
        data.size() > dst.size() - static_cast<std::size_t>(dstIndex))
        throw cls::io::IOException(std::string(what) + " data too long for buffer");
    if (!data.empty()) std::memcpy(dst.data() + dstIndex, data.data(), data.size());
    return static_cast<int>(data.size());
}

}  // namespace pipedata

}  // namespace rivorido
