#pragma once
// NetrShareEnumAll at level 1 for one server, asking for the whole list in one answer.
#include <string>
#include <vector>

#include "rpc/srvsvc/srvsvc.hpp"
#include "smb/cmd/CifsShareInfo.hpp"

namespace rivorido::rpc {

class MsrpcShareEnum : public srvsvc::ShareEnumAll {
public:
    class MsrpcShareInfo1 : public CifsShareInfo {
    public:
        explicit MsrpcShareInfo1(const srvsvc::ShareInfo1& info1)
            : CifsShareInfo(info1.netname.value_or(""), info1.type, info1.remark.value_or("")) {}
    };

    // servername "\\" + server.
    explicit MsrpcShareEnum(const std::string& server);

    // One entry per decoded share, no more than the container's count says.
    std::vector<MsrpcShareInfo1> getEntries() const;
};

}  // namespace rivorido::rpc
