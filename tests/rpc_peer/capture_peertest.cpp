// Not a test: run by hand (--gtest_also_run_disabled_tests, BH_CAPTURE_DIR=folder) to record
// Samba's answers as the decoder corpus under tests/fixtures/rpc/corpus. Each file holds the
// answer fragments of one call, one after another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "rpc/DcerpcPipeHandle.hpp"
#include "rpc/lsarpc/LsaPolicyHandle.hpp"
#include "rpc/lsarpc/MsrpcLookupSids.hpp"
#include "rpc/netdfs/MsrpcDfsRootEnum.hpp"
#include "rpc/samr/SamrHandles.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "rpc/srvsvc/MsrpcShareGetInfo.hpp"
#include "tests/rpc_peer/RpcPeer.hpp"

namespace {

using namespace rivorido::rpc;

class RecordingHandle : public DcerpcPipeHandle {
public:
    using DcerpcPipeHandle::DcerpcPipeHandle;
    void doReceiveFragment(std::span<std::uint8_t> buf, bool isDirect) override {
        DcerpcPipeHandle::doReceiveFragment(buf, isDirect);
        const std::size_t n = buf[8] | (buf[9] << 8);
        answer.insert(answer.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    }
    void save(const std::string& name) {
        const char* dir = std::getenv("BH_CAPTURE_DIR");
        ASSERT_NE(dir, nullptr);
        std::ofstream(std::string(dir) + "/" + name + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(answer.data()), static_cast<std::streamsize>(answer.size()));
        answer.clear();
    }
    std::vector<std::uint8_t> answer;
};

std::unique_ptr<RecordingHandle> open(const rpcpeer::Peer& peer, const std::string& pipe) {
    return std::make_unique<RecordingHandle>("ncacn_np:" + peer.host() + "[\\PIPE\\" + pipe + "]", peer.auth,
                                             peer.port());
}

TEST(CaptureSamba, DISABLED_Answers) {
    rpcpeer::Peer peer;
    {
        auto h = open(peer, "srvsvc");
        h->bind();
        h->save("samba-bind-ack-srvsvc");
        MsrpcShareEnum e(peer.host());
        h->sendrecv(e);
        h->save("samba-srvsvc-share-enum-fragments");
        MsrpcShareGetInfo g(peer.host(), "bulk007");
        h->sendrecv(g);
        h->save("samba-srvsvc-share-info-502");
        h->close();
    }
    {
        auto h = open(peer, "lsarpc");
        LsaPolicyHandle policy(*h, "\\\\" + peer.host(), 0x800);
        h->answer.clear();
        std::vector<rivorido::SID> sids{rivorido::SID("S-1-1-0"), rivorido::SID("S-1-22-1-0"),
                                        rivorido::SID("S-1-5-21-1-2-3-999")};
        MsrpcLookupSids l(policy, sids);
        h->sendrecv(l);
        h->save("samba-lsarpc-lookup-sids-mixed");
        h->close();
    }
    {
        auto h = open(peer, "samr");
        SamrPolicyHandle policy(*h, std::nullopt, 0x02000000);
        h->save("samba-samr-bind-and-connect4");
        h->close();
    }
    {
        auto h = open(peer, "netdfs");
        MsrpcDfsRootEnum d(peer.host());
        try {
            h->sendrecv(d);
        } catch (const DcerpcException&) {
        }
        h->save("samba-netdfs-bind-and-fault");
        h->close();
    }
    {
        DcerpcBinding::addInterface("winreg", "deadbeef-1234-5678-9abc-0123456789ab:1.0");
        auto h = open(peer, "winreg");
        try {
            h->bind();
        } catch (const DcerpcException&) {
        }
        h->save("samba-bind-refused");
        h->close();
    }
}

}  // namespace
