#pragma once
// One share of a server as the share enumerations (RAP, srvsvc, netdfs) report it. It answers
// the listing-entry questions: printer shares are kind 32, IPC shares 16, all others 8.
#include <cstdint>
#include <functional>
#include <string>

#include "smb/file/FileEntry.hpp"

namespace rivorido {

class CifsShareInfo : public FileEntry {
public:
    static constexpr int TYPE_SHARE = 8;
    static constexpr int TYPE_NAMED_PIPE = 16;
    static constexpr int TYPE_PRINTER = 32;

    CifsShareInfo() = default;
    CifsShareInfo(std::string netName, int type, std::string remark)
        : netName(std::move(netName)), type(type), remark(std::move(remark)) {}

    std::string getName() const override { return netName; }
    // By the low 16 bits of the share type.
    int getType() const override;
    int getAttributes() const override { return 0x11; }
    std::int64_t createTime() const override { return 0; }
    std::int64_t lastModified() const override { return 0; }
    std::int64_t length() const override { return 0; }

    // By name, case-sensitive.
    bool operator==(const CifsShareInfo& other) const { return netName == other.netName; }
    std::size_t hashCode() const { return std::hash<std::string>{}(netName); }

    // "SmbShareInfo[netName=...,type=0x<8 hex>,remark=...]".
    std::string toString() const;

    std::string netName;
    int type = 0;
    std::string remark;
};

}  // namespace rivorido
