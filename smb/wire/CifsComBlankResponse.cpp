#include "smb/wire/CifsComBlankResponse.hpp"

namespace rivorido {

std::string CifsComBlankResponse::toString() const {
    return "CifsCmdBlankResponse[" + ServerMessageBlock::toString() + "]";
}

}  // namespace rivorido
