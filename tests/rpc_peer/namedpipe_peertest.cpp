// The named pipe's two kinds of streams against Samba: a plain pipe (neither call nor transact)
// carries a bind with SMB writes and reads, a transact pipe with one transaction whose reply
// lands in the ring.
#include <gtest/gtest.h>

#include "rpc/DcerpcBind.hpp"
#include "rpc/DcerpcBinding.hpp"
#include "rpc/DcerpcHandle.hpp"
#include "rpc/ndr/NdrBuffer.hpp"
#include "smb/file/CifsNamedPipe.hpp"
#include "smb/file/TransactNamedPipeInputStream.hpp"
#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/file/TransactNamedPipeOutputStream.hpp"
#include "tests/rpc_peer/RpcPeer.hpp"

namespace {

using namespace rivorido;

// A bind PDU for srvsvc.
std::vector<std::uint8_t> bindPdu() {
    // Any handle gives the sizes; the bind itself is built and encoded by hand here.
    struct NoTransport : rpc::DcerpcHandle {
        NoTransport() : DcerpcHandle(parseBinding("ncacn_np:x[\\PIPE\\srvsvc]")) {}
        void doSendFragment(std::span<const std::uint8_t>, int, int, bool) override {}
        void doReceiveFragment(std::span<std::uint8_t>, bool) override {}
        void close() override {}
    } sizes;
    rpc::DcerpcBind bind(sizes.binding, sizes);
    bind.call_id = 7;
    std::vector<std::uint8_t> b(128);
    rpc::NdrBuffer buf(b, 0);
    bind.encode(buf);
    b.resize(static_cast<std::size_t>(buf.getLength()));
    return b;
}

TEST(SambaNamedPipe, PlainPipeCarriesABindWithWritesAndReads) {
    rpcpeer::Peer peer;
    const std::string url = "smb://" + peer.host() + ":" + std::to_string(peer.port()) + "/IPC$/srvsvc";
    auto pipe = std::make_shared<CifsNamedPipe>(url, 0x019F0003, peer.auth);
    auto in = pipe->getNamedPipeInputStream();
    auto out = pipe->getNamedPipeOutputStream();
    // Neither call nor transact: the plain file streams.
    EXPECT_EQ(std::dynamic_pointer_cast<TransactNamedPipeInputStream>(in), nullptr);
    ASSERT_TRUE(out->isOpen());
    const auto bind = bindPdu();
    ASSERT_NO_THROW(out->write(bind)) << peer.env.logs();
    std::vector<std::uint8_t> answer(4280);
    const int n = in->read(answer);
    ASSERT_GE(n, 24);
    EXPECT_EQ(answer[0], 5);
    EXPECT_EQ(answer[2], 12);  // bind_ack
    EXPECT_EQ(answer[12], 7);  // our call id
    out->close();
    EXPECT_FALSE(out->isOpen());
    pipe->releaseStreams();
}

TEST(SambaNamedPipe, TransactPipeAnswerLandsInTheRing) {
    rpcpeer::Peer peer;
    const std::string url = "smb://" + peer.host() + ":" + std::to_string(peer.port()) + "/IPC$/srvsvc";
    auto pipe = std::make_shared<CifsNamedPipe>(url, 0x019F0603, peer.auth);
    auto in = std::dynamic_pointer_cast<TransactNamedPipeInputStream>(pipe->getNamedPipeInputStream());
    ASSERT_NE(in, nullptr);
    auto out = pipe->getNamedPipeOutputStream();
    const auto bind = bindPdu();
    ASSERT_NO_THROW(out->write(bind)) << peer.env.logs();
    // The reply is in the ring when write returns.
    EXPECT_GE(in->ring().used(), 24);
    EXPECT_EQ(in->read(), 5);
    std::vector<std::uint8_t> rest(4280);
    EXPECT_GE(in->read(rest), 23);
    EXPECT_EQ(rest[1], 12);
    EXPECT_EQ(in->available(), 0);
    out->close();
    pipe->releaseStreams();
}

}  // namespace
