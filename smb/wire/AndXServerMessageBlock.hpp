#pragma once
// A message that may carry a second command behind it (AndX chaining). Its parameter words
// begin with the AndX block: chained command, a reserved zero byte and the 16-bit offset of the
// chained command's word count from the header start; the subclass's own words follow.
#include <memory>

#include "smb/wire/ServerMessageBlock.hpp"

namespace rivorido {

class AndXServerMessageBlock : public ServerMessageBlock {
public:
    static constexpr int NO_ANDX_COMMAND = 0xFF;

    // How deep a chained message of `command` may sit behind this one; 0 here, so by default
    // nothing is chained.
    virtual int getBatchLimit(int command);

    // At dstIndex, the position of the word count. A chain is written only when batching is
    // on and the batch limit allows it; otherwise it is cut (FF 00 DE DE) and dropped, and the
    // chained response's `received` flag then stays false.
    int writeAndXWireFormat(Bytes dst, int dstIndex);
    // `src` ends where the message ends; the chained offset must lie between the end of this
    // command's bytes and that end.
    int readAndXWireFormat(CBytes src, int srcIndex);

    int encode(Bytes dst, int dstIndex) override;
    int decode(CBytes src, int srcIndex) override;
    std::string toString() const override;

    int andxCommand = NO_ANDX_COMMAND;
    int andxOffset = 0;
    std::shared_ptr<ServerMessageBlock> andx;

protected:
    AndXServerMessageBlock() = default;
    // andxCommand becomes the chained message's command.
    explicit AndXServerMessageBlock(std::shared_ptr<ServerMessageBlock> andx);

    // True for an NT_CREATE_ANDX response whose own words marked the extended form, which
    // carries 16 bytes more than its word count says.
    virtual bool hasExtendedParameterWords() const { return false; }
};

}  // namespace rivorido
