#include "rpc/srvsvc/MsrpcShareEnum.hpp"

#include "rpc/ndr/NdrArrays.hpp"

namespace rivorido::rpc {

MsrpcShareEnum::MsrpcShareEnum(const std::string& server)
    : ShareEnumAll("\\\\" + server, 1, std::make_shared<srvsvc::ShareInfoCtr1>(), -1, 0, 0) {
    ptype = 0;
    flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
}

std::vector<MsrpcShareEnum::MsrpcShareInfo1> MsrpcShareEnum::getEntries() const {
    std::vector<MsrpcShareInfo1> entries;
    const auto* ctr = dynamic_cast<const srvsvc::ShareInfoCtr1*>(info.get());
    if (!ctr) return entries;
    const std::size_t n = ndr::usable(ctr->count, ctr->array);
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) entries.emplace_back((*ctr->array)[i]);
    return entries;
}

}  // namespace rivorido::rpc
