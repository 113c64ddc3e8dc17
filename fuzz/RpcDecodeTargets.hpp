#pragma once
// Feeds received DCE/RPC answer bytes (one or more fragments, one after another) through the
// client's fragment reassembly and every interface's response decoder, and the same bytes
// through the RAP answer and security descriptor decoders. Shared by the libFuzzer entry point
// and the corpus replay test.
//
// A decoder may refuse its input only with an I/O failure (NdrException, DcerpcException and
// the malformed-message failure among them) or with the few run-time failures its format
// defines; anything else escapes as UnexpectedFailure, and a read outside the input is for
// AddressSanitizer to catch.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcBind.hpp"
#include "rpc/DcerpcHandle.hpp"
#include "rpc/lsarpc/LsaPolicyHandle.hpp"
#include "rpc/lsarpc/MsrpcLookupSids.hpp"
#include "rpc/lsarpc/MsrpcQueryInformationPolicy.hpp"
#include "rpc/ndr/UnicodeString.hpp"
#include "rpc/netdfs/MsrpcDfsRootEnum.hpp"
#include "rpc/samr/SamrHandles.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "rpc/srvsvc/MsrpcShareGetInfo.hpp"
#include "smb/cmd/NetServerEnum2.hpp"
#include "smb/cmd/NetShareEnum.hpp"
#include "smb/security/SecurityDescriptor.hpp"

namespace rpcfuzz {

using CBytes = std::span<const std::uint8_t>;

struct UnexpectedFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Answers with the input's fragments in turn; a fragment cut short ends the pipe, as on a real
// one.
class FeedHandle : public rivorido::rpc::DcerpcHandle {
public:
    explicit FeedHandle(CBytes in) : DcerpcHandle(parseBinding("ncacn_np:fuzz[\\PIPE\\srvsvc]")), in_(in) {
        state = 1;
    }
    void doSendFragment(std::span<const std::uint8_t>, int, int, bool) override {}
    void doReceiveFragment(std::span<std::uint8_t> buf, bool) override {
        const std::size_t left = in_.size() - pos_;
        if (left < 10) throw cls::io::IOException("fuzz pipe ended");
        const std::size_t n = in_[pos_ + 8] | (in_[pos_ + 9] << 8);
        if (n < 10 || n > left || n > buf.size()) throw cls::io::IOException("fuzz fragment cut");
        std::memcpy(buf.data(), in_.data() + pos_, n);
        pos_ += n;
    }
    void close() override { state = 0; }

private:
    CBytes in_;
    std::size_t pos_ = 0;
};

inline bool permittedRuntimeFailure(const cls::RuntimeException& e) {
    if (dynamic_cast<const cls::IndexOutOfBoundsException*>(&e) != nullptr) return false;
    const std::string m = e.getMessage().value_or("");
    return m.rfind("zero termination not found", 0) == 0 || m == "Invalid SID sub_authority_count";
}

template <typename F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const cls::io::IOException&) {
    } catch (const cls::RuntimeException& e) {
        if (!permittedRuntimeFailure(e)) throw UnexpectedFailure(std::string(what) + ": " + e.what());
    } catch (const std::exception& e) {
        throw UnexpectedFailure(std::string(what) + ": " + e.what());
    }
}

// Every response decoder over the fragments of `in`.
inline void decodeAnswers(CBytes in) {
    using namespace rivorido::rpc;
    guarded("bind_ack", [&] {
        FeedHandle h(in);
        DcerpcBinding b = DcerpcHandle::parseBinding("ncacn_np:fuzz[\\PIPE\\srvsvc]");
        DcerpcBind bind(b, h);
        h.sendrecv(bind);
    });
    guarded("srvsvc share enum", [&] {
        FeedHandle h(in);
        MsrpcShareEnum m("fuzz");
        h.sendrecv(m);
        for (const auto& e : m.getEntries()) (void)e.getType();
    });
    guarded("srvsvc share info 502", [&] {
        FeedHandle h(in);
        MsrpcShareGetInfo m("fuzz", "share");
        h.sendrecv(m);
        if (auto aces = m.getSecurity())
            for (const auto& a : *aces) (void)a.getSID().toString();
    });
    guarded("srvsvc server info", [&] {
        FeedHandle h(in);
        srvsvc::ServerGetInfo m("fuzz", 100, nullptr);
        h.sendrecv(m);
    });
    guarded("srvsvc time of day", [&] {
        FeedHandle h(in);
        srvsvc::RemoteTOD m("fuzz", nullptr);
        h.sendrecv(m);
    });
    guarded("lsarpc lookup sids", [&] {
        FeedHandle h(in);
        rpc::policy_handle policy;
        std::vector<rivorido::SID> sids{rivorido::SID("S-1-1-0"), rivorido::SID("S-1-5-32-544")};
        lsarpc::LsarLookupSids m(&policy, std::make_shared<LsarSidArrayX>(sids),
                                 std::make_shared<lsarpc::LsarRefDomainList>(),
                                 std::make_shared<lsarpc::LsarTransNameArray>(), 1, 2);
        h.sendrecv(m);
        if (m.names->names)
            for (const auto& n : *m.names->names) (void)UnicodeString(n.name, false).toString();
        if (m.domains && m.domains->domains)
            for (const auto& d : *m.domains->domains) (void)UnicodeString(d.name, false).toString();
    });
    guarded("lsarpc open policy", [&] {
        FeedHandle h(in);
        rpc::policy_handle policy;
        lsarpc::LsarOpenPolicy2 m("\\\\fuzz", std::make_shared<lsarpc::LsarObjectAttributes>(), 0x800, &policy);
        h.sendrecv(m);
    });
    guarded("lsarpc query dns domain", [&] {
        FeedHandle h(in);
        rpc::policy_handle policy;
        lsarpc::LsarQueryInformationPolicy2 m(&policy, lsarpc::POLICY_INFO_DNS_DOMAIN,
                                              std::make_shared<lsarpc::LsarDnsDomainInfo>());
        h.sendrecv(m);
    });
    guarded("lsarpc query account domain", [&] {
        FeedHandle h(in);
        rpc::policy_handle policy;
        lsarpc::LsarQueryInformationPolicy m(&policy, lsarpc::POLICY_INFO_ACCOUNT_DOMAIN,
                                             std::make_shared<lsarpc::LsarDomainInfo>());
        h.sendrecv(m);
    });
    guarded("netdfs enum", [&] {
        FeedHandle h(in);
        MsrpcDfsRootEnum m("fuzz");
        h.sendrecv(m);
        (void)m.getEntries();
    });
    guarded("netdfs enum level 3", [&] {
        FeedHandle h(in);
        auto info = std::make_shared<netdfs::DfsEnumStruct>();
        info->level = 3;
        info->e = std::make_shared<netdfs::DfsEnumArray3>();
        netdfs::NetrDfsEnumEx m("fuzz", 3, 0xFFFF, info, std::make_shared<NdrLong>());
        h.sendrecv(m);
    });
    guarded("samr connect4", [&] {
        FeedHandle h(in);
        rpc::policy_handle handle;
        samr::SamrConnect4 m("\\\\", 2, 0x02000000, &handle);
        h.sendrecv(m);
    });
    guarded("samr aliases", [&] {
        FeedHandle h(in);
        rpc::policy_handle domain;
        samr::SamrEnumerateAliasesInDomain m(&domain, 0, 0x10, std::make_shared<samr::SamrSamArray>(), 0);
        h.sendrecv(m);
    });
    guarded("samr members", [&] {
        FeedHandle h(in);
        rpc::policy_handle alias;
        samr::SamrGetMembersInAlias m(&alias, nullptr);
        h.sendrecv(m);
    });
}


// The bytes as RAP answers (8 parameter bytes, the rest data) and as a security descriptor.
inline void decodeOthers(CBytes in) {
    guarded("rap shares", [&] {
        rivorido::NetShareEnumResponse r;
        r.readParametersWireFormat(in, 0, static_cast<int>(std::min<std::size_t>(in.size(), 8)));
        if (in.size() > 8) r.readDataWireFormat(in, 8, static_cast<int>(in.size() - 8));
    });
    guarded("rap servers", [&] {
        rivorido::NetServerEnum2Response r;
        r.readParametersWireFormat(in, 0, static_cast<int>(std::min<std::size_t>(in.size(), 8)));
        if (in.size() > 8) r.readDataWireFormat(in, 8, static_cast<int>(in.size() - 8));
    });
    guarded("security descriptor", [&] {
        rivorido::SecurityDescriptor sd(in, 0, in.size());
        (void)sd.toString();
    });
}

inline void decodeEverything(CBytes input) {
    // An exact copy, so that any read past the end is a heap overflow.
    const std::size_t n = input.size();
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
    if (n) std::memcpy(exact.get(), input.data(), n);
    const CBytes in(exact.get(), n);
    decodeAnswers(in);
    // A bind answer comes first in some captures: the calls behind it too.
    if (n >= 10) {
        const std::size_t first = in[8] | (in[9] << 8);
        if (first >= 10 && first < n) decodeAnswers(in.subspan(first));
    }
    decodeOthers(in);
}

}  // namespace rpcfuzz
