#pragma once
// Answer to SMB_COM_NT_CREATE_ANDX: the file identifier and the file's times, attributes and
// sizes. Named pipe opens ask for the extended form, which announces 42 words but carries 50.
#include <cstdint>
#include <string>

#include "smb/wire/AndXServerMessageBlock.hpp"

namespace rivorido {

class CifsCmdNTCreateAndXResponse : public AndXServerMessageBlock {
public:
    static constexpr int EXCLUSIVE_OPLOCK_GRANTED = 1;
    static constexpr int BATCH_OPLOCK_GRANTED = 2;
    static constexpr int LEVEL_II_OPLOCK_GRANTED = 3;

    CifsCmdNTCreateAndXResponse();

    int writeParameterWordsWireFormat(Bytes dst, int dstIndex) override;
    int writeBytesWireFormat(Bytes dst, int dstIndex) override;
    // Malformed when fewer than the 64 own bytes are announced.
    int readParameterWordsWireFormat(CBytes src, int srcIndex) override;
    int readBytesWireFormat(CBytes src, int srcIndex) override;

    std::string toString() const override;

    int oplockLevel = 0;
    int fid = 0;
    int createAction = 0;
    int extFileAttributes = 0;
    int fileType = 0;
    int deviceState = 0;
    std::int64_t creationTime = 0;
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;
    std::int64_t changeTime = 0;
    std::int64_t allocationSize = 0;
    std::int64_t endOfFile = 0;
    bool directory = false;
    // Set by the pipe open that asked for the extended form, and by decoding when the answer
    // announces the 42 words of that form.
    bool isExtended = false;

protected:
    // Only an answer that announces the extended form's 42 words counts 8 more: a server that
    // ignored the request and sent the 34-word form is read as it is.
    bool hasExtendedParameterWords() const override { return isExtended && wordCount == kExtendedWordCount; }

private:
    static constexpr int kExtendedWordCount = 42;
};

}  // namespace rivorido
