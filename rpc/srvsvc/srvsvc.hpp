#pragma once
// The server service interface (pipe \PIPE\srvsvc): share and server information structures
// and the four operations on them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc/DcerpcMessage.hpp"
#include "rpc/ndr/NdrObject.hpp"

namespace rivorido::rpc {

class srvsvc {
public:
    static std::string getSyntax() { return "4b324fc8-1670-01d3-1278-5a47bf6ee188:3.0"; }

    class ShareInfo0 : public NdrObject {
    public:
        std::optional<std::string> netname;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class ShareInfo1 : public NdrObject {
    public:
        std::optional<std::string> netname;
        std::int32_t type = 0;
        std::optional<std::string> remark;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class ShareInfo502 : public NdrObject {
    public:
        std::optional<std::string> netname;
        std::int32_t type = 0;
        std::optional<std::string> remark;
        std::int32_t permissions = 0;
        std::int32_t max_uses = 0;
        std::int32_t current_uses = 0;
        std::optional<std::string> path;
        std::optional<std::string> password;
        std::int32_t sd_size = 0;
        std::optional<std::vector<std::uint8_t>> security_descriptor;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    // A container of share entries: count, then the conformant array of FixedSize-byte fixed parts.
    template <class T, int FixedSize>
    class ShareInfoCtr : public NdrObject {
    public:
        std::int32_t count = 0;
        std::optional<std::vector<T>> array;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };
    using ShareInfoCtr0 = ShareInfoCtr<ShareInfo0, 4>;
    using ShareInfoCtr1 = ShareInfoCtr<ShareInfo1, 12>;
    using ShareInfoCtr502 = ShareInfoCtr<ShareInfo502, 40>;

    class ServerInfo100 : public NdrObject {
    public:
        std::int32_t platform_id = 0;
        std::optional<std::string> name;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class TimeOfDayInfo : public NdrObject {
    public:
        std::int32_t elapsedt = 0, msecs = 0, hours = 0, mins = 0, secs = 0, hunds = 0, timezone = 0, tinterval = 0,
                     day = 0, month = 0, year = 0, weekday = 0;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class ShareEnumAll : public DcerpcMessage {
    public:
        ShareEnumAll(std::optional<std::string> servername, std::int32_t level, std::shared_ptr<NdrObject> info,
                     std::int32_t prefmaxlen, std::int32_t totalentries, std::int32_t resume_handle)
            : servername(std::move(servername)), level(level), info(std::move(info)), prefmaxlen(prefmaxlen),
              totalentries(totalentries), resume_handle(resume_handle) {}
        int getOpnum() const override { return 0x0f; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;

        std::int32_t retval = 0;
        std::optional<std::string> servername;
        std::int32_t level;
        std::shared_ptr<NdrObject> info;
        std::int32_t prefmaxlen;
        std::int32_t totalentries;
        std::int32_t resume_handle;
    };

    class ShareGetInfo : public DcerpcMessage {
    public:
        ShareGetInfo(std::optional<std::string> servername, std::string sharename, std::int32_t level,
                     std::shared_ptr<NdrObject> info)
            : servername(std::move(servername)), sharename(std::move(sharename)), level(level), info(std::move(info)) {}
        int getOpnum() const override { return 0x10; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;

        std::int32_t retval = 0;
        std::optional<std::string> servername;
        std::string sharename;
        std::int32_t level;
        std::shared_ptr<NdrObject> info;
    };

    class ServerGetInfo : public DcerpcMessage {
    public:
        ServerGetInfo(std::optional<std::string> servername, std::int32_t level, std::shared_ptr<NdrObject> info)
            : servername(std::move(servername)), level(level), info(std::move(info)) {}
        int getOpnum() const override { return 0x15; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;

        std::int32_t retval = 0;
        std::optional<std::string> servername;
        std::int32_t level;
        std::shared_ptr<NdrObject> info;
    };

    class RemoteTOD : public DcerpcMessage {
    public:
        RemoteTOD(std::optional<std::string> servername, std::shared_ptr<TimeOfDayInfo> info)
            : servername(std::move(servername)), info(std::move(info)) {}
        int getOpnum() const override { return 0x1c; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;

        std::int32_t retval = 0;
        std::optional<std::string> servername;
        std::shared_ptr<TimeOfDayInfo> info;
    };
};

}  // namespace rivorido::rpc
