#pragma once
// What the RAP enumeration answers share: the 8 parameter bytes (status, converter, entries
// returned, entries available) and string pointers into the data, counted from the converter.
#include <string>

#include "smb/wire/SmbComTransactionResponse.hpp"

namespace rivorido {

class RapEnumResponse : public CifsCmdTransactionResponse {
public:
    // Malformed message for fewer than 8 parameter bytes.
    int readParametersWireFormat(CBytes buffer, int bufferIndex, int len) override;

    int converter = 0;
    int totalAvailableEntries = 0;

protected:
    // The string a 32-bit pointer of an entry leads to: empty when it points outside the data,
    // at most maxLen bytes and never past the data's end.
    std::string readPointedString(CBytes data, int pointer, int maxLen) const;
    // Entries of `size` bytes that lie wholly inside `len` bytes, no more than numEntries.
    int entriesInside(int len, int size) const;
    std::string fieldsText() const;
};

}  // namespace rivorido
