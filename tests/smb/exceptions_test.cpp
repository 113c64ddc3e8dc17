#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "netbios/NbtException.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcException.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/status/TransportException.hpp"

using rivorido::CifsAuthException;
using rivorido::CifsException;
using rivorido::CifsTimeOutException;
using rivorido::netbios::NbtException;
using rivorido::rpc::DcerpcException;
using rivorido::util::TransportException;

namespace {

constexpr int code(std::uint32_t v) { return static_cast<int>(v); }

// Stands in for a socket-layer failure; only its name and message matter here.
CLS_DECLARE_EXCEPTION(UnknownHost, ::cls::io::IOException, "brivex.net.UnknownHostException");

cls::Cause unknownHost() { return std::make_shared<UnknownHost>("fs01"); }

}  // namespace

TEST(CifsException, ConstructorForms) {
    struct Case {
        const char* name;
        CifsException e;
        std::uint32_t status;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"none", CifsException(), 0, std::nullopt},
        {"dos", CifsException(code(0x00050001), nullptr), 0xC0000022, "Access is denied."},
        {"nt", CifsException(code(0xC000006D), nullptr), 0xC000006D,
         "Logon failure: unknown user name or bad password."},
        {"dos-only status", CifsException(code(0xC0000101), nullptr), 0xC0000101, "0xC0000101"},
        {"unknown dos", CifsException(code(0x00990001), nullptr), 0xC0000001, "0x00990001"},
        {"warning", CifsException(code(0x80000005), nullptr), 0x80000005, "0x80000005"},
        {"text", CifsException("Invalid state"), 0xC0000001, "Invalid state"},
        {"text and cause", CifsException("Failed to connect: fs01", unknownHost()), 0xC0000001,
         "Failed to connect: fs01"},
        {"winerr", CifsException(5, true), 5, "Access is denied."},
        {"winerr unknown", CifsException(1326, true), 1326, "1326"},
        {"not winerr", CifsException(5, false), 0xC0000001, "0x00000005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.getNtStatus(), code(c.status)) << c.name;
        EXPECT_EQ(c.e.getMessage(), c.message) << c.name;
    }
    // The status of a DOS-built failure has the same text as the failure itself.
    const CifsException fromDos(code(0x00050001), nullptr);
    EXPECT_EQ(CifsException::getMessageByCode(fromDos.getNtStatus()), "Access is denied.");
}

TEST(CifsException, SubclassesAndTheirStatus) {
    const CifsAuthException refused(code(0xC000006D));
    EXPECT_EQ(refused.getNtStatus(), code(0xC000006D));
    EXPECT_EQ(refused.toString(), "rivorido.CifsAuthException: Logon failure: unknown user name or bad password.");
    EXPECT_EQ(CifsAuthException(code(0x00020002)).getNtStatus(), code(0xC000006A));
    const CifsAuthException bare;
    EXPECT_EQ(bare.getNtStatus(), 0);
    EXPECT_FALSE(bare.getMessage());
    EXPECT_EQ(bare.toString(), "rivorido.CifsAuthException");

    const CifsTimeOutException timedOut("sendrecv Read Timeout");
    EXPECT_EQ(timedOut.getNtStatus(), code(0xC0000001));
    EXPECT_EQ(timedOut.toString(), "rivorido.CifsTimeOutException: sendrecv Read Timeout");
    EXPECT_EQ(CifsTimeOutException().getNtStatus(), 0);
    EXPECT_FALSE(CifsTimeOutException().getMessage());

    // Callers catch by class; all of them are I/O failures.
    try {
        timedOut.raise();
    } catch (const CifsAuthException&) {
        ADD_FAILURE() << "time-out caught as an authentication failure";
    } catch (const CifsException& e) {
        EXPECT_NE(dynamic_cast<const CifsTimeOutException*>(&e), nullptr);
        EXPECT_EQ(e.getMessage(), "sendrecv Read Timeout");
    }
    EXPECT_THROW(refused.raise(), cls::io::IOException);
    EXPECT_THROW(TransportException("x").raise(), cls::io::IOException);
    EXPECT_THROW(NbtException(2, 0).raise(), cls::io::IOException);
    EXPECT_THROW(DcerpcException(5).raise(), cls::io::IOException);
}

TEST(CifsException, TextFormsWithAndWithoutRootCause) {
    EXPECT_EQ(CifsException().toString(), "rivorido.CifsException");
    EXPECT_EQ(CifsException("Invalid state").toString(), "rivorido.CifsException: Invalid state");

    const CifsException wrapped("Failed to connect: fs01", unknownHost());
    EXPECT_EQ(wrapped.toString(),
              "rivorido.CifsException: Failed to connect: fs01\nbrivex.net.UnknownHostException: fs01\n");
    EXPECT_EQ(std::string(wrapped.what()), wrapped.toString());
    ASSERT_TRUE(wrapped.getRootCause());
    EXPECT_EQ(wrapped.getRootCause()->toString(), "brivex.net.UnknownHostException: fs01");

    // The usual chain: socket failure -> transport failure -> engine failure.
    auto transport = std::make_shared<TransportException>(unknownHost());
    EXPECT_FALSE(transport->getMessage());
    EXPECT_EQ(transport->toString(), "rivorido.util.TransportException\nbrivex.net.UnknownHostException: fs01\n");
    const CifsException outer("Failed to connect: fs01", transport);
    const std::string text = outer.toString();
    EXPECT_EQ(text.rfind("rivorido.CifsException: Failed to connect: fs01\nrivorido.util.TransportException\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("brivex.net.UnknownHostException"), std::string::npos);
    // The root cause is a field of its own, not the class library's cause, so the trace of
    // the outer failure shows it once.
    EXPECT_EQ(outer.stackTrace(), text + "\n");

    // A kept copy (as the send-and-wait hands failures between threads) keeps type and fields.
    const std::unique_ptr<cls::Throwable> copy = CifsAuthException(code(0xC0000022)).clone();
    const auto* auth = dynamic_cast<const CifsAuthException*>(copy.get());
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->getNtStatus(), code(0xC0000022));
    EXPECT_EQ(CifsException(code(0xC00000CC), transport).getRootCause(), transport);
}

TEST(TransportException, ConstructorForms) {
    EXPECT_EQ(TransportException().toString(), "rivorido.util.TransportException");
    EXPECT_FALSE(TransportException().getRootCause());
    EXPECT_EQ(TransportException("Invalid state: 3").toString(), "rivorido.util.TransportException: Invalid state: 3");
    const TransportException both("Connection failed", unknownHost());
    EXPECT_EQ(both.getMessage(), "Connection failed");
    EXPECT_EQ(both.toString(),
              "rivorido.util.TransportException: Connection failed\nbrivex.net.UnknownHostException: fs01\n");
    EXPECT_EQ(both.getRootCause()->getMessage(), "fs01");
}

TEST(NbtException, ErrorStringsAndTextForm) {
    const std::tuple<int, int, const char*> cases[] = {
        {0, 0, "SUCCESS"},
        {1, 1, "ERR_NAM_SRVC/FMT_ERR: Format Error"},
        {1, 2, "ERR_NAM_SRVC/Unknown error code: 2"},
        {2, 0x80, "ERR_SSN_SRVC/Not listening on called name"},
        {2, 0x81, "ERR_SSN_SRVC/Not listening for calling name"},
        {2, 0x82, "ERR_SSN_SRVC/Called name not present"},
        {2, 0x83, "ERR_SSN_SRVC/Called name present, but insufficient resources"},
        {2, 0x8F, "ERR_SSN_SRVC/Unspecified error"},
        {2, -1, "ERR_SSN_SRVC/Connection refused"},
        {2, 5, "ERR_SSN_SRVC/Unknown error code: 5"},
        {2, 0, "ERR_SSN_SRVC/Unknown error code: 0"},
        {7, 0, "unknown error class: 7"},
        {-3, 0, "unknown error class: -3"},
    };
    for (const auto& [klass, err, text] : cases)
        EXPECT_EQ(NbtException::getErrorString(klass, err), text) << klass << "/" << err;

    const NbtException e(NbtException::ERR_SSN_SRVC, NbtException::NO_RESOURCES);
    EXPECT_EQ(e.errorClass, 2);
    EXPECT_EQ(e.errorCode, 0x83);
    EXPECT_EQ(e.getMessage(), "ERR_SSN_SRVC/Called name present, but insufficient resources");
    EXPECT_EQ(e.toString(),
              "errorClass=2,errorCode=131,errorString=ERR_SSN_SRVC/Called name present, but insufficient resources");
}

TEST(DcerpcException, ConstructorFormsAndTextForm) {
    const DcerpcException fault(5);
    EXPECT_EQ(fault.getErrorCode(), 5);
    EXPECT_EQ(fault.toString(), "rivorido.rpc.DcerpcException: DCERPC_FAULT_ACCESS_DENIED");
    EXPECT_EQ(DcerpcException(DcerpcException::DCERPC_FAULT_OP_RNG_ERROR).getMessage(), "DCERPC_FAULT_OP_RNG_ERROR");
    EXPECT_EQ(DcerpcException(code(0xC0000022)).getMessage(), "0xC0000022");

    const DcerpcException text("Bad endpoint: \\pipe\\winreg");
    EXPECT_EQ(text.getErrorCode(), 0);
    EXPECT_FALSE(text.getRootCause());
    EXPECT_EQ(text.toString(), "rivorido.rpc.DcerpcException: Bad endpoint: \\pipe\\winreg");

    const DcerpcException caused("Bind failed", unknownHost());
    EXPECT_EQ(caused.toString(), "rivorido.rpc.DcerpcException: Bind failed\nbrivex.net.UnknownHostException: fs01\n");
    // The Win32 codes it carries are reachable through it.
    EXPECT_EQ(DcerpcException::ERROR_MORE_DATA, 234);
}
