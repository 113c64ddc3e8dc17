#include "smb/cmd/CifsShareInfo.hpp"

#include "net/Hexdump.hpp"

namespace rivorido {

int CifsShareInfo::getType() const {
    switch (type & 0xFFFF) {
        case 1:
            return TYPE_PRINTER;
        case 3:
            return TYPE_NAMED_PIPE;
        default:
            return TYPE_SHARE;
    }
}

std::string CifsShareInfo::toString() const {
    return "SmbShareInfo[netName=" + netName + ",type=0x" + util::Hexdump::toHexString(type, 8) + ",remark=" + remark +
           "]";
}

}  // namespace rivorido
