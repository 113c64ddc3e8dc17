#include "netbios/NbtInfo.hpp"

namespace rivorido::netbios {

std::string NbtInfo::description() const {
    return "Computer:" + computerName + ", IP:" + ip + ", domain:" + domainName.value_or("(null)");
}

}  // namespace rivorido::netbios
