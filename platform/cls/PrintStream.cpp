#include "platform/cls/PrintStream.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"

namespace cls::io {
namespace {

// Unbuffered output to a descriptor this stream does not own.
class DescriptorOutputStream : public OutputStream {
public:
    explicit DescriptorOutputStream(int fd) : fd_(fd) {}
    using OutputStream::write;
    void write(int b) override {
        const auto c = static_cast<std::uint8_t>(b);
        write(std::span<const std::uint8_t>(&c, 1));
    }
    void write(std::span<const std::uint8_t> b) override {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw IOException(std::strerror(errno));
            }
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
};

}  // namespace

PrintStream::PrintStream()
    : keep_(std::make_shared<DescriptorOutputStream>(STDERR_FILENO)), out_(keep_.get()),
      nl_(System::lineSeparator()) {}

PrintStream::PrintStream(OutputStream& out) : out_(&out), nl_(System::lineSeparator()) {}

PrintStream::PrintStream(std::shared_ptr<OutputStream> out)
    : keep_(std::move(out)), out_(keep_.get()), nl_(System::lineSeparator()) {
    if (out_ == nullptr) throw NullPointerException("no target stream");
}

PrintStream::~PrintStream() {
    try {
        std::lock_guard lk(m_);
        out_->flush();
    } catch (...) {
    }
}

std::string PrintStream::toText(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // Whole numbers keep a fractional digit ("1.0"), so a double never reads as an integer.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

void PrintStream::print(double v) { emit(toText(v)); }

void PrintStream::print(std::string_view text) { emit(text); }

void PrintStream::println() { emit(nl_); }

void PrintStream::printLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + nl_.size());
    line.append(text);
    line.append(nl_);
    emit(line);
}

void PrintStream::emit(std::string_view text) {
    std::lock_guard lk(m_);
    try {
        out_->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        out_->flush();
    } catch (const Throwable&) {
        error_ = true;
    }
}

bool PrintStream::checkError() const {
    std::lock_guard lk(m_);
    return error_;
}

void PrintStream::write(int b) {
    const auto c = static_cast<std::uint8_t>(b);
    write(std::span<const std::uint8_t>(&c, 1));
}

void PrintStream::write(std::span<const std::uint8_t> b) {
    emit(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void PrintStream::flush() {
    std::lock_guard lk(m_);
    try {
        out_->flush();
    } catch (const Throwable&) {
        error_ = true;
    }
}

void PrintStream::close() {
    std::lock_guard lk(m_);
    try {
        out_->close();
    } catch (const Throwable&) {
        error_ = true;
    }
}

}  // namespace cls::io
