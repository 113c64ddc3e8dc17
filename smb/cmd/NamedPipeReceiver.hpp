#pragma once
// Where the reply data of a pipe transaction lands: the pipe's input stream.
#include <cstdint>
#include <span>

namespace rivorido {

class NamedPipeReceiver {
public:
    virtual ~NamedPipeReceiver() = default;
    // The whole reassembled data section of one reply; wakes one waiting reader.
    virtual void receiveReply(std::span<const std::uint8_t> data) = 0;
};

}  // namespace rivorido
