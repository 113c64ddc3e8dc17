#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "rpc/DcerpcException.hpp"
#include "smb/status/CifsException.hpp"

using rivorido::CifsException;
using rivorido::rpc::DcerpcException;

namespace {

constexpr int code(std::uint32_t v) { return static_cast<int>(v); }

}  // namespace

TEST(StatusTables, ShapesAndOrderAsTheLookupsNeedThem) {
    const auto& nt = CifsException::NT_STATUS_CODES;
    ASSERT_EQ(nt.size(), 62u);
    ASSERT_EQ(CifsException::NT_STATUS_MESSAGES.size(), 62u);
    EXPECT_EQ(nt[0], CifsException::NT_STATUS_OK);
    // From index 1 on every code is an error and they ascend as signed numbers.
    for (std::size_t i = 1; i < nt.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(nt[i]) & 0xC0000000u, 0xC0000000u) << i;
        if (i > 1) {
            EXPECT_LT(nt[i - 1], nt[i]) << i;
        }
    }
    const auto& dos = CifsException::DOS_ERROR_CODES;
    ASSERT_EQ(dos.size(), 40u);
    ASSERT_EQ(CifsException::DOS_ERROR_MESSAGES.size(), 40u);
    for (std::size_t i = 1; i < dos.size(); ++i) EXPECT_LT(dos[i - 1][0], dos[i][0]) << i;
    const auto& win = CifsException::WINERR_CODES;
    ASSERT_EQ(win.size(), 9u);
    EXPECT_TRUE(std::is_sorted(win.begin(), win.end()));
    EXPECT_TRUE(std::adjacent_find(win.begin(), win.end()) == win.end());
}

TEST(StatusTables, EveryRowIsFoundByItsOwnCode) {
    // The searches must reach both ends of each table, not only its middle.
    for (std::size_t i = 1; i < CifsException::NT_STATUS_CODES.size(); ++i)
        EXPECT_EQ(CifsException::getMessageByCode(CifsException::NT_STATUS_CODES[i]),
                  CifsException::NT_STATUS_MESSAGES[i])
            << i;
    for (std::size_t i = 1; i < CifsException::DOS_ERROR_CODES.size(); ++i) {
        const auto [dosError, ntStatus] = CifsException::DOS_ERROR_CODES[i];
        EXPECT_EQ(CifsException::getMessageByCode(dosError), CifsException::DOS_ERROR_MESSAGES[i]) << i;
        EXPECT_EQ(CifsException::getStatusByCode(dosError), ntStatus) << i;
    }
    for (std::size_t i = 0; i < CifsException::WINERR_CODES.size(); ++i)
        EXPECT_EQ(CifsException::getMessageByWinerrCode(CifsException::WINERR_CODES[i]),
                  CifsException::WINERR_MESSAGES[i])
            << i;
}

TEST(StatusTables, MessageByCode) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x00000000, "NT_STATUS_SUCCESS"},
        {0xC0000001, "A device attached to the system is not functioning."},
        {0xC000006D, "Logon failure: unknown user name or bad password."},
        {0xC00000CC, "The network name cannot be found."},
        {0xC0000225, "NT_STATUS_NOT_FOUND"},
        {0xC0000279, "NT_STATUS_IO_REPARSE_TAG_NOT_HANDLED"},
        {0xC0000999, "0xC0000999"},
        {0xC0000000, "0xC0000000"},
        {0xFFFFFFFF, "0xFFFFFFFF"},
        {0x80000005, "0x80000005"},
        {0x40000000, "0x40000000"},
        {0x00050001, "Access is denied."},
        {0x00020002, "Bad password."},
        {0x00030002, "reserved"},
        {0x00470001, "ERRnomoreconn."},
        {0x08C20002, "The password of this user has expired."},
        {0x00990001, "0x00990001"},
        {0x00000005, "0x00000005"},
        // Statuses that only the DOS table yields have no NT text.
        {0xC0000101, "0xC0000101"},
        {0xC00000CB, "0xC00000CB"},
        {0xC0000193, "0xC0000193"},
    };
    for (const auto& [errcode, text] : cases)
        EXPECT_EQ(CifsException::getMessageByCode(code(errcode)), text) << std::hex << errcode;
}

TEST(StatusTables, StatusByCode) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x00000000, 0x00000000}, {0x00020002, 0xC000006A}, {0x00050001, 0xC0000022}, {0x00060002, 0xC00000CC},
        {0x00910001, 0xC0000101}, {0x00990001, 0xC0000001}, {0x00000005, 0xC0000001}, {0x80000005, 0x80000005},
        {0x40000001, 0x40000001}, {0xC0000022, 0xC0000022}, {0xC0000999, 0xC0000999},
    };
    for (const auto& [errcode, status] : cases)
        EXPECT_EQ(CifsException::getStatusByCode(code(errcode)), code(status)) << std::hex << errcode;
}

TEST(StatusTables, MessageByWinerrCode) {
    const std::pair<int, const char*> cases[] = {
        {0, "The operation completed successfully."},
        {5, "Access is denied."},
        {234, "More data is available."},
        {6118, "The list of servers for this workgroup is not currently available."},
        {1326, "1326"},
        {-1, "-1"},
        {code(0xC0000022), "-1073741790"},
    };
    for (const auto& [errcode, text] : cases)
        EXPECT_EQ(CifsException::getMessageByWinerrCode(errcode), text) << errcode;
}

TEST(StatusTables, DcerpcFaultTexts) {
    ASSERT_EQ(DcerpcException::DCERPC_FAULT_CODES.size(), 9u);
    EXPECT_TRUE(std::is_sorted(DcerpcException::DCERPC_FAULT_CODES.begin(), DcerpcException::DCERPC_FAULT_CODES.end()));
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x00000001, "DCERPC_FAULT_OTHER"},
        {0x00000005, "DCERPC_FAULT_ACCESS_DENIED"},
        {0x000006F7, "DCERPC_FAULT_NDR"},
        {0x1C010002, "DCERPC_FAULT_OP_RNG_ERROR"},
        {0x1C01000B, "DCERPC_FAULT_PROTO_ERROR"},
        {0x1C01000C, "0x1C01000C"},
        {0xC0000022, "0xC0000022"},
        {0x00000000, "0x00000000"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(DcerpcException::getMessageByDcerpcError(code(status)), text) << std::hex << status;
}
