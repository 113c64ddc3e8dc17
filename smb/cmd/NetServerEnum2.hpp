#pragma once
// RAP NetServerEnum2 on \PIPE\LANMAN: the servers of a workgroup or the workgroups of the
// network, resumed after a last name with NetServerEnum3 while the server says more data.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "smb/wire/SmbComTransaction.hpp"
#include "smb/cmd/RapEnumResponse.hpp"
#include "smb/file/FileEntry.hpp"

namespace rivorido {

class NetServerEnum2Response;

class NetServerEnum2 : public CifsCmdTransaction {
public:
    static constexpr std::uint32_t SV_TYPE_ALL = 0xFFFFFFFFu;
    static constexpr std::uint32_t SV_TYPE_DOMAIN_ENUM = 0x80000000u;
    static constexpr int ERROR_MORE_DATA = 234;

    NetServerEnum2(std::string domain, std::uint32_t serverTypes);

    // Ready for the continuation after lastName (set subCommand to NET_SERVER_ENUM3 first).
    void reset(int key, const std::string& lastName) override;

    int writeSetupWireFormat(Bytes, int) override { return 0; }
    int writeParametersWireFormat(Bytes dst, int dstIndex) override;
    int writeDataWireFormat(Bytes, int) override { return 0; }
    std::string toString() const override;

    std::string domain;
    std::uint32_t serverTypes;
    std::string lastName;
};

class NetServerEnum2Response : public RapEnumResponse {
public:
    static constexpr int ENTRY_SIZE = 26;

    class ServerInfo1 : public FileEntry {
    public:
        std::string getName() const override { return name; }
        // 2 (workgroup) for SV_TYPE_DOMAIN_ENUM entries, else 4 (server).
        int getType() const override { return (type & 0x80000000u) != 0 ? 2 : 4; }
        int getAttributes() const override { return 0x11; }
        std::int64_t createTime() const override { return 0; }
        std::int64_t lastModified() const override { return 0; }
        std::int64_t length() const override { return 0; }
        std::string toString() const;

        std::string name;
        int versionMajor = 0;
        int versionMinor = 0;
        std::uint32_t type = 0;
        std::string commentOrMasterBrowser;
    };

    int readDataWireFormat(CBytes buffer, int bufferIndex, int len) override;
    std::string toString() const override;

    // The entries; `results` holds the same records as listing entries.
    std::vector<ServerInfo1> servers;
    std::string lastName;
};

// The whole list: one NetServerEnum2, then, for a workgroup or the network, NetServerEnum3
// continuations while the server answers "more data". An answer of more data drops its last
// entry (the continuation repeats it); the loop stops when an answer brings no entry or its
// last name does not move on. A RAP status other than 0 and 234 is a CifsException with the
// status as a Windows error code. `send` sends one request with its response.
std::vector<NetServerEnum2Response::ServerInfo1> enumerateServers(
    const std::string& domain, std::uint32_t serverTypes, bool continueAfterMoreData,
    const std::function<void(NetServerEnum2&, NetServerEnum2Response&)>& send);

}  // namespace rivorido
