#include "smb/cmd/Trans2SetFileInformationResponse.hpp"

#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

Trans2SetFileInformationResponse::Trans2SetFileInformationResponse() {
    command = SMB_COM_TRANSACTION2;
    subCommand = CifsCmdTransaction::TRANS2_SET_FILE_INFORMATION;
}

std::string Trans2SetFileInformationResponse::toString() const {
    return "Trans2SetFileInformationResponse[" + CifsCmdTransactionResponse::toString() + "]";
}

}  // namespace rivorido
