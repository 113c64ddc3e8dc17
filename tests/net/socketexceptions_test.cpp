#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/SocketExceptions.hpp"

using namespace brivex::net;

namespace {

// Which handler catches a failure, tried in a fixed order.
std::string caughtBy(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const ConnectException&) {
        return "ConnectException";
    } catch (const SocketException&) {
        return "SocketException";
    } catch (const cls::io::InterruptedIOException&) {
        return "InterruptedIOException";
    } catch (const cls::io::IOException&) {
        return "IOException";
    } catch (const cls::RuntimeException&) {
        return "RuntimeException";
    }
    return "none";
}

std::string ioHandler(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const cls::io::IOException& e) {
        return e.toString();
    }
    return "none";
}

}  // namespace

TEST(SocketExceptions, HandlersFollowTheTree) {
    struct Case {
        std::function<void()> raise;
        const char* handler;
    } cases[] = {
        {[] { throw SocketTimeoutException("Read timed out"); }, "InterruptedIOException"},
        {[] { throw UnknownHostException(); }, "IOException"},
        {[] { throw ConnectException("Connection refused"); }, "ConnectException"},
        {[] { throw NoRouteToHostException("Host unreachable"); }, "SocketException"},
        {[] { throw ConnectionResetException("Connection reset"); }, "SocketException"},
        {[] { throw PortUnreachableException(); }, "SocketException"},
        {[] { throw SocketException("Socket closed"); }, "SocketException"},
        {[] { throw RemCodesException(); }, "RuntimeException"},
    };
    for (const auto& c : cases) EXPECT_EQ(caughtBy(c.raise), c.handler);
    // An I/O handler receives the time-out, the unknown host and the socket failures alike.
    EXPECT_EQ(ioHandler([] { throw SocketTimeoutException("Read timed out"); }),
              "brivex.net.SocketTimeoutException: Read timed out");
    EXPECT_EQ(ioHandler([] { throw UnknownHostException(); }), "brivex.net.UnknownHostException");
    EXPECT_EQ(ioHandler([] { throw ConnectException("connect failed"); }),
              "brivex.net.ConnectException: connect failed");
}

TEST(SocketExceptions, TextForms) {
    EXPECT_STREQ(SocketTimeoutException("Read timed out").what(), "brivex.net.SocketTimeoutException: Read timed out");
    EXPECT_EQ(SocketTimeoutException("Read timed out").getMessage(), "Read timed out");
    EXPECT_EQ(UnknownHostException().toString(), "brivex.net.UnknownHostException");
    EXPECT_FALSE(UnknownHostException().getMessage().has_value());
    EXPECT_EQ(ConnectException("x").toString().rfind("brivex.net.ConnectException", 0), 0u);
    EXPECT_EQ(NoRouteToHostException().toString(), "brivex.net.NoRouteToHostException");
    EXPECT_EQ(ConnectionResetException("Connection reset").toString(),
              "brivex.net.ConnectionResetException: Connection reset");
    EXPECT_EQ(PortUnreachableException("p").toString(), "brivex.net.PortUnreachableException: p");
    EXPECT_EQ(RemCodesException().toString(), "brivex.net.RemCodesException");
    EXPECT_EQ(SocketException().toString(), "brivex.net.SocketException");
    // The wrapper's text search relies on this: the time-out's name is not the socket failure's.
    EXPECT_EQ(SocketTimeoutException().toString().find("brivex.net.SocketException"), std::string::npos);
}

TEST(SocketExceptions, RaiseKeepsTheDynamicType) {
    const SocketTimeoutException original("connect timed out");
    const cls::Throwable& base = original;
    try {
        base.raise();
        FAIL();
    } catch (const SocketTimeoutException& e) {
        EXPECT_EQ(e.toString(), "brivex.net.SocketTimeoutException: connect timed out");
    }
}
