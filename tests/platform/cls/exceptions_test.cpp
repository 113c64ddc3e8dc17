#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"

namespace demo {
// Shaped like a socket layer: a branch under I/O failures and a time-out outside it.
CLS_DECLARE_EXCEPTION(LinkException, cls::io::IOException, "demo.net.LinkException");
CLS_DECLARE_EXCEPTION(RefusedException, LinkException, "demo.net.RefusedException");
CLS_DECLARE_EXCEPTION(TimeoutException, cls::io::InterruptedIOException, "demo.net.TimeoutException");

// A failure with a field of its own uses the body macro directly.
class CodedException : public cls::io::IOException {
public:
    CodedException(int code, cls::Cause cause)
        : IOException("code " + std::to_string(code), std::move(cause)), code_(code) {}
    int code() const { return code_; }
    CLS_THROWABLE_BODY(CodedException, "demo.CodedException")
private:
    int code_;
};
}  // namespace demo

using namespace cls;

TEST(ClsThrowable, TextFormIsTheQualifiedNameAndTheMessageWhenThereIsOne) {
    struct Case {
        std::unique_ptr<Throwable> e;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({io::IOException().clone(), "cls.io.IOException"});
    cases.push_back({io::IOException("disk gone").clone(), "cls.io.IOException: disk gone"});
    cases.push_back({io::IOException("").clone(), "cls.io.IOException: "});
    cases.push_back({io::EOFException(std::string("end")).clone(), "cls.io.EOFException: end"});
    cases.push_back({demo::TimeoutException("Read timed out").clone(), "demo.net.TimeoutException: Read timed out"});
    cases.push_back({demo::RefusedException().clone(), "demo.net.RefusedException"});
    cases.push_back({InternalError("internal error: SHA-1 not available.").clone(),
                     "cls.InternalError: internal error: SHA-1 not available."});
    cases.push_back({IllegalStateException(std::string_view("bad state")).clone(),
                     "cls.IllegalStateException: bad state"});
    for (const auto& c : cases) {
        EXPECT_EQ(c.e->toString(), c.text);
        EXPECT_STREQ(c.e->what(), c.text.c_str());
    }
    EXPECT_FALSE(io::IOException().getMessage().has_value());
    EXPECT_EQ(*demo::TimeoutException("Read timed out").getMessage(), "Read timed out");
}

TEST(ClsThrowable, ClassLibraryKindsHaveClsNamesThatNeverLookLikeSocketNames) {
    const std::vector<std::unique_ptr<Throwable>> kinds = [] {
        std::vector<std::unique_ptr<Throwable>> v;
        v.push_back(Throwable().clone());
        v.push_back(Exception().clone());
        v.push_back(Error().clone());
        v.push_back(InternalError().clone());
        v.push_back(RuntimeException().clone());
        v.push_back(IllegalArgumentException().clone());
        v.push_back(NumberFormatException().clone());
        v.push_back(IllegalStateException().clone());
        v.push_back(IllegalMonitorStateException().clone());
        v.push_back(NullPointerException().clone());
        v.push_back(IndexOutOfBoundsException().clone());
        v.push_back(StringIndexOutOfBoundsException().clone());
        v.push_back(CloneNotSupportedException().clone());
        v.push_back(InterruptedException().clone());
        v.push_back(io::IOException().clone());
        v.push_back(io::InterruptedIOException().clone());
        v.push_back(io::EOFException().clone());
        v.push_back(io::FileNotFoundException().clone());
        v.push_back(io::UnsupportedEncodingException().clone());
        return v;
    }();
    for (const auto& k : kinds) {
        const std::string name(k->qualifiedName());
        EXPECT_EQ(name.rfind("cls.", 0), 0u) << name;
        EXPECT_EQ(name.find("brivex.net."), std::string::npos) << name;
    }
    EXPECT_EQ(io::InterruptedIOException::kQualifiedName, "cls.io.InterruptedIOException");
}

TEST(ClsThrowable, CausesAreKeptAndPrintedAsCausedByLines) {
    const demo::TimeoutException root("Read timed out");
    const io::IOException middle("transport failed", root.clone());
    const RuntimeException top("request failed", middle.clone());

    ASSERT_NE(top.getCause(), nullptr);
    EXPECT_EQ(top.getCause()->toString(), "cls.io.IOException: transport failed");
    ASSERT_NE(top.getCause()->getCause(), nullptr);
    EXPECT_EQ(top.getCause()->getCause()->qualifiedName(), "demo.net.TimeoutException");
    // The cause is not part of the one-line text form.
    EXPECT_EQ(top.toString(), "cls.RuntimeException: request failed");

    EXPECT_EQ(top.stackTrace(),
              "cls.RuntimeException: request failed\n"
              "Caused by: cls.io.IOException: transport failed\n"
              "Caused by: demo.net.TimeoutException: Read timed out\n");
    EXPECT_EQ(root.stackTrace(), "demo.net.TimeoutException: Read timed out\n");

    io::ByteArrayOutputStream buffer;
    io::PrintStream ps(buffer);
    top.printStackTrace(ps);
    EXPECT_EQ(buffer.toString(), top.stackTrace());
}

TEST(ClsThrowable, ACauseAloneGivesItsTextAsTheMessage) {
    const io::IOException fromCause(io::EOFException("short read").clone());
    EXPECT_EQ(fromCause.toString(), "cls.io.IOException: cls.io.EOFException: short read");
    EXPECT_EQ(fromCause.getCause()->qualifiedName(), "cls.io.EOFException");

    const io::IOException noCause{Cause()};
    EXPECT_EQ(noCause.toString(), "cls.io.IOException");
    const io::IOException noMessage(std::nullopt, io::EOFException().clone());
    EXPECT_EQ(noMessage.toString(), "cls.io.IOException");
    EXPECT_NE(noMessage.getCause(), nullptr);
}

TEST(ClsThrowable, ACatchOfOneBranchDoesNotCatchAnother) {
    auto thrownTo = [](const Throwable& e) -> std::string {
        try {
            try {
                e.raise();
            } catch (const demo::LinkException&) {
                return "link";
            } catch (const RuntimeException&) {
                return "runtime";
            }
        } catch (const io::IOException& io) {
            return "io:" + std::string(io.qualifiedName());
        } catch (const Throwable&) {
            return "throwable";
        }
        return "none";
    };
    EXPECT_EQ(thrownTo(demo::RefusedException("Connection refused")), "link");
    EXPECT_EQ(thrownTo(demo::TimeoutException("Read timed out")), "io:demo.net.TimeoutException");
    EXPECT_EQ(thrownTo(io::EOFException()), "io:cls.io.EOFException");
    EXPECT_EQ(thrownTo(IndexOutOfBoundsException()), "runtime");
    EXPECT_EQ(thrownTo(InternalError("x")), "throwable");
    // An I/O failure is not a run-time failure, and the reverse.
    EXPECT_THROW(
        {
            try {
                throw io::IOException("x");
            } catch (const RuntimeException&) {
            }
        },
        io::IOException);
}

TEST(ClsThrowable, RaiseAndCloneKeepTheDynamicTypeAndFields) {
    const demo::CodedException coded(7, io::EOFException("eof").clone());
    const Throwable& base = coded;
    std::unique_ptr<Throwable> copy = base.clone();
    auto* asCoded = dynamic_cast<demo::CodedException*>(copy.get());
    ASSERT_NE(asCoded, nullptr);
    EXPECT_EQ(asCoded->code(), 7);
    EXPECT_EQ(copy->toString(), "demo.CodedException: code 7");
    EXPECT_EQ(copy->getCause()->toString(), "cls.io.EOFException: eof");

    try {
        base.raise();
        FAIL() << "raise returned";
    } catch (const demo::CodedException& e) {
        EXPECT_EQ(e.code(), 7);
    }
    // Through the standard base, what() is the text form.
    try {
        io::FileNotFoundException("a.txt (No such file or directory)").raise();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "cls.io.FileNotFoundException: a.txt (No such file or directory)");
    }
}

TEST(ClsThrowable, OneFailureRethrownOnSeveralThreadsGivesTheSameText) {
    std::exception_ptr p;
    try {
        throw io::IOException("shared failure");
    } catch (...) {
        p = std::current_exception();
    }
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                std::rethrow_exception(p);
            } catch (const std::exception& e) {
                seen[i] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, "cls.io.IOException: shared failure");
}

TEST(ClsThrowable, AssignmentReplacesMessageCauseAndText) {
    io::IOException a("first");
    EXPECT_STREQ(a.what(), "cls.io.IOException: first");
    const io::IOException b("second", RuntimeException("why").clone());
    a = b;
    EXPECT_STREQ(a.what(), "cls.io.IOException: second");
    EXPECT_EQ(a.getCause()->toString(), "cls.RuntimeException: why");
}
