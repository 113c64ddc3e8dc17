// The pool of transaction buffers. The pool is process-wide and each case runs in a process of
// its own, so every case starts from an empty pool of the configured size.
#include <gtest/gtest.h>

#include <vector>

#include "net/ConfigKeys.hpp"
#include "platform/cls/System.hpp"
#include "smb/wire/BufferCache.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"

using rivorido::BufferCache;

namespace {

class NoRequest : public rivorido::CifsCmdTransaction {
public:
    int writeSetupWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int writeParametersWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int writeDataWireFormat(std::span<std::uint8_t>, int) override { return 0; }
};

class NoResponse : public rivorido::CifsCmdTransactionResponse {
public:
    int readParametersWireFormat(std::span<const std::uint8_t>, int, int) override { return 0; }
    int readDataWireFormat(std::span<const std::uint8_t>, int, int) override { return 0; }
};

}  // namespace

TEST(BufferCache, ReleasedBufferIsHandedOutAgainWithItsBytes) {
    EXPECT_EQ(BufferCache::MAX_BUFFERS(), 16);
    BufferCache::Buffer a = BufferCache::getBuffer();
    ASSERT_EQ(a.size(), 65535u);
    EXPECT_EQ(a[0], 0);
    a[0] = 7;
    const std::uint8_t* storage = a.data();
    BufferCache::releaseBuffer(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(BufferCache::freeBuffers(), 1);
    BufferCache::Buffer b = BufferCache::getBuffer();
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(BufferCache::freeBuffers(), 0);
}

TEST(BufferCache, FullPoolDropsAndEmptyPoolAllocates) {
    const int max = BufferCache::MAX_BUFFERS();
    for (int i = 0; i < max + 3; ++i) BufferCache::releaseBuffer(BufferCache::Buffer(65535, 1));
    EXPECT_EQ(BufferCache::freeBuffers(), max);
    std::vector<BufferCache::Buffer> taken;
    for (int i = 0; i < max; ++i) taken.push_back(BufferCache::getBuffer());
    EXPECT_EQ(BufferCache::freeBuffers(), 0);
    for (const auto& b : taken) EXPECT_EQ(b[0], 1);
    const BufferCache::Buffer fresh = BufferCache::getBuffer();
    EXPECT_EQ(fresh.size(), 65535u);
    EXPECT_EQ(fresh[0], 0);
}

TEST(BufferCache, OnlyTransactionBuffersGoBack) {
    BufferCache::Buffer small(100, 1);
    BufferCache::releaseBuffer(std::move(small));
    BufferCache::releaseBuffer(BufferCache::Buffer());
    EXPECT_EQ(BufferCache::freeBuffers(), 0);
    EXPECT_TRUE(small.empty());
}

TEST(BufferCache, GetBuffersFillsRequestAndResponse) {
    NoRequest request;
    NoResponse response;
    BufferCache::releaseBuffer(BufferCache::Buffer(65535, 9));
    BufferCache::getBuffers(request, response);
    ASSERT_EQ(request.txn_buf.size(), 65535u);
    ASSERT_EQ(response.txn_buf.size(), 65535u);
    EXPECT_EQ(request.txn_buf[0], 9);  // the pooled one first
    EXPECT_EQ(response.txn_buf[0], 0);
    BufferCache::releaseBuffer(std::move(request.txn_buf));
    BufferCache::releaseBuffer(std::move(response.txn_buf));
    EXPECT_EQ(BufferCache::freeBuffers(), 2);
}

TEST(BufferCache, ZeroMaxBuffersMakesEveryBufferNew) {
    cls::System::setProperty(rivorido::config::SMB_MAX_BUFFERS, "0");
    EXPECT_EQ(BufferCache::MAX_BUFFERS(), 0);
    BufferCache::releaseBuffer(BufferCache::Buffer(65535, 5));
    EXPECT_EQ(BufferCache::freeBuffers(), 0);
    EXPECT_EQ(BufferCache::getBuffer()[0], 0);
}

TEST(BufferCache, NegativeMaxBuffersCountsAsZero) {
    cls::System::setProperty(rivorido::config::SMB_MAX_BUFFERS, "-3");
    EXPECT_EQ(BufferCache::MAX_BUFFERS(), 0);
    BufferCache::releaseBuffer(BufferCache::Buffer(65535, 5));
    EXPECT_EQ(BufferCache::freeBuffers(), 0);
}
