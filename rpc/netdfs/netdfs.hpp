#pragma once
// The DFS management interface (pipe \PIPE\netdfs): the enumeration structures and
// NetrDfsEnumEx.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc/DcerpcMessage.hpp"
#include "rpc/ndr/NdrObject.hpp"

namespace rivorido::rpc {

class netdfs {
public:
    static std::string getSyntax() { return "4fc742e0-4a10-11cf-8273-00aa004ae673:3.0"; }

    static constexpr int DFS_VOLUME_FLAVOR_STANDALONE = 0x100;
    static constexpr int DFS_VOLUME_FLAVOR_AD_BLOB = 0x200;
    static constexpr int DFS_STORAGE_STATE_OFFLINE = 0x0001;
    static constexpr int DFS_STORAGE_STATE_ONLINE = 0x0002;
    static constexpr int DFS_STORAGE_STATE_ACTIVE = 0x0004;

    class DfsInfo1 : public NdrObject {
    public:
        std::optional<std::string> entry_path;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class DfsStorageInfo : public NdrObject {
    public:
        std::int32_t state = 0;
        std::optional<std::string> server_name;
        std::optional<std::string> share_name;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class DfsInfo3 : public NdrObject {
    public:
        std::optional<std::string> path;
        std::optional<std::string> comment;
        std::int32_t state = 0;
        std::int32_t num_stores = 0;
        std::optional<std::vector<DfsStorageInfo>> stores;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class DfsInfo200 : public NdrObject {
    public:
        std::optional<std::string> dfs_name;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class DfsInfo300 : public NdrObject {
    public:
        std::int32_t flags = 0;
        std::optional<std::string> dfs_name;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    template <class T, int FixedSize>
    class DfsEnumArray : public NdrObject {
    public:
        std::int32_t count = 0;
        std::optional<std::vector<T>> s;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };
    using DfsEnumArray1 = DfsEnumArray<DfsInfo1, 4>;
    using DfsEnumArray3 = DfsEnumArray<DfsInfo3, 20>;
    using DfsEnumArray200 = DfsEnumArray<DfsInfo200, 4>;
    using DfsEnumArray300 = DfsEnumArray<DfsInfo300, 8>;

    class DfsEnumStruct : public NdrObject {
    public:
        std::int32_t level = 0;
        // One of the four arrays; a level-1 array is made when a null one is decoded into.
        std::shared_ptr<NdrObject> e;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class NetrDfsEnumEx : public DcerpcMessage {
    public:
        NetrDfsEnumEx(std::string dfs_name, std::int32_t level, std::int32_t prefmaxlen,
                      std::shared_ptr<DfsEnumStruct> info, std::shared_ptr<NdrLong> totalentries)
            : dfs_name(std::move(dfs_name)), level(level), prefmaxlen(prefmaxlen), info(std::move(info)),
              totalentries(std::move(totalentries)) {}
        int getOpnum() const override { return 0x15; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;

        std::int32_t retval = 0;
        std::string dfs_name;
        std::int32_t level;
        std::int32_t prefmaxlen;
        std::shared_ptr<DfsEnumStruct> info;
        std::shared_ptr<NdrLong> totalentries;
    };
};

}  // namespace rivorido::rpc
