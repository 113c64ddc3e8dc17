#include "rpc/netdfs/MsrpcDfsRootEnum.hpp"

#include "rpc/ndr/NdrArrays.hpp"

namespace rivorido::rpc {

namespace {

std::shared_ptr<netdfs::DfsEnumStruct> emptyLevel200() {
    auto info = std::make_shared<netdfs::DfsEnumStruct>();
    info->level = 200;
    info->e = std::make_shared<netdfs::DfsEnumArray200>();
    return info;
}

}  // namespace

MsrpcDfsRootEnum::MsrpcDfsRootEnum(const std::string& server)
    : NetrDfsEnumEx(server, 200, 0xFFFF, emptyLevel200(), std::make_shared<NdrLong>(0)) {
    ptype = 0;
    flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
}

std::vector<CifsShareInfo> MsrpcDfsRootEnum::getEntries() const {
    std::vector<CifsShareInfo> entries;
    const auto* a = info ? dynamic_cast<const netdfs::DfsEnumArray200*>(info->e.get()) : nullptr;
    if (!a) return entries;
    const std::size_t n = ndr::usable(a->count, a->s);
    for (std::size_t i = 0; i < n; ++i) entries.emplace_back((*a->s)[i].dfs_name.value_or(""), 0, "");
    return entries;
}

}  // namespace rivorido::rpc
