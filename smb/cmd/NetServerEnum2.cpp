#include "smb/cmd/NetServerEnum2.hpp"

#include <cstring>
#include <memory>

#include "net/Hexdump.hpp"
#include "platform/cls/TextCase.hpp"
#include "smb/status/CifsException.hpp"

namespace rivorido {

namespace {

constexpr char kEnum2Descriptor[] = "WrLehDO\0B16BBDz";  // 16 bytes with the final zero
constexpr char kEnum3Descriptor[] = "WrLehDz\0B16BBDz";

}  // namespace

NetServerEnum2::NetServerEnum2(std::string d, std::uint32_t types) : domain(std::move(d)), serverTypes(types) {
    command = SMB_COM_TRANSACTION;
    subCommand = NET_SERVER_ENUM2;
    name = "\\PIPE\\LANMAN";
    maxParameterCount = 8;
    maxDataCount = 16384;
    maxSetupCount = 0;
    setupCount = 0;
    timeout = 5000;
}

void NetServerEnum2::reset(int key, const std::string& last) {
    CifsCmdTransaction::reset(key, last);
    lastName = last;
}

int NetServerEnum2::writeParametersWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    requireInside(dst, dstIndex, 26, "NetServerEnum2 parameters");
    writeInt2(subCommand & 0xFF, dst, dstIndex);
    const char* descriptor = (subCommand & 0xFF) == NET_SERVER_ENUM2 ? kEnum2Descriptor : kEnum3Descriptor;
    std::memcpy(dst.data() + dstIndex + 2, descriptor, 16);
    writeInt2(1, dst, dstIndex + 18);
    writeInt2(maxDataCount, dst, dstIndex + 20);
    writeInt4(serverTypes, dst, dstIndex + 22);
    dstIndex += 26;
    dstIndex += writeString(cls::text::toUpper(domain), dst, dstIndex, false);
    if ((subCommand & 0xFF) != NET_SERVER_ENUM2) dstIndex += writeString(cls::text::toUpper(lastName), dst, dstIndex, false);
    return dstIndex - start;
}

std::string NetServerEnum2::toString() const {
    return "NetServerEnum2[" + CifsCmdTransaction::toString() + ",name=" + name +
           ",serverTypes=" + (serverTypes == SV_TYPE_ALL ? "SV_TYPE_ALL" : "SV_TYPE_DOMAIN_ENUM") + "]";
}

int NetServerEnum2Response::readDataWireFormat(CBytes buffer, int bufferIndex, int len) {
    requireInside(buffer, bufferIndex, len, "RAP data");
    const CBytes data = buffer.subspan(static_cast<std::size_t>(bufferIndex), static_cast<std::size_t>(len));
    const int n = entriesInside(len, ENTRY_SIZE);
    servers.clear();
    servers.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int at = i * ENTRY_SIZE;
        ServerInfo1 e;
        e.name = readString(data.subspan(static_cast<std::size_t>(at), 16), 0, 16, false);
        e.versionMajor = data[static_cast<std::size_t>(at + 16)];
        e.versionMinor = data[static_cast<std::size_t>(at + 17)];
        e.type = static_cast<std::uint32_t>(readInt4(data, at + 18));
        e.commentOrMasterBrowser = readPointedString(data, readInt4(data, at + 22), 48);
        servers.push_back(std::move(e));
    }
    numEntries = n;
    results.clear();
    for (const auto& e : servers) results.push_back(std::make_shared<NetServerEnum2Response::ServerInfo1>(e));
    lastName = servers.empty() ? std::string() : servers.back().name;
    return n * ENTRY_SIZE;
}

std::string NetServerEnum2Response::toString() const {
    return "NetServerEnum2Response[" + fieldsText() + ",lastName=" + lastName + "]";
}

std::string NetServerEnum2Response::ServerInfo1::toString() const {
    return "ServerInfo1[name=" + name + ",versionMajor=" + std::to_string(versionMajor) +
           ",versionMinor=" + std::to_string(versionMinor) + ",type=0x" +
           util::Hexdump::toHexString(static_cast<std::int32_t>(type), 8) +
           ",commentOrMasterBrowser=" + commentOrMasterBrowser + "]";
}

std::vector<NetServerEnum2Response::ServerInfo1> enumerateServers(
    const std::string& domain, std::uint32_t serverTypes, bool continueAfterMoreData,
    const std::function<void(NetServerEnum2&, NetServerEnum2Response&)>& send) {
    std::vector<NetServerEnum2Response::ServerInfo1> all;
    NetServerEnum2 request(domain, serverTypes);
    NetServerEnum2Response response;
    std::string previousLast;
    for (;;) {
        send(request, response);
        if (response.status != 0 && response.status != NetServerEnum2::ERROR_MORE_DATA)
            throw CifsException(response.status, true);
        const bool more = response.status == NetServerEnum2::ERROR_MORE_DATA;
        const std::size_t got = response.servers.size();
        // The continuation repeats the last entry of a "more data" answer.
        const std::size_t take = more && got > 0 ? got - 1 : got;
        all.insert(all.end(), response.servers.begin(), response.servers.begin() + static_cast<long>(take));
        if (!continueAfterMoreData || !more) break;
        // Without an entry, or with the same last name again, the next answer would be this one.
        if (got == 0 || response.lastName == previousLast) break;
        previousLast = response.lastName;
        request.subCommand = CifsCmdTransaction::NET_SERVER_ENUM3;
        request.reset(0, response.lastName);
        response.reset();
    }
    return all;
}

}  // namespace rivorido
