#pragma once
// The byte streams of a connected TCP socket. Reads wait at most max(t - 100, 100) ms for an
// SO_TIMEOUT t and then fail with SocketTimeoutException "Read timed out" (the connection stays
// usable); writes have no time-out and never raise SIGPIPE.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/SocketImpl.hpp"
#include "platform/cls/Streams.hpp"

namespace brivex::net {

class SocketInputStream final : public ::cls::io::InputStream {
public:
    explicit SocketInputStream(std::shared_ptr<AbstractPlainSocketImpl> impl);

    using InputStream::read;
    int read() override;
    int read(std::span<std::uint8_t> b) override;
    // At most 65536 bytes per call, one system read. -1 at the end of the stream (final).
    // Checks in this order: end of stream, reset state, bounds.
    int read(std::span<std::uint8_t> b, int off, int len);
    int read(std::vector<std::uint8_t>& b, int off, int len) { return read(std::span<std::uint8_t>(b), off, len); }
    std::int64_t skip(std::int64_t n) override;
    int available() override;
    // Closes the owning socket (or, without one, the implementation).
    void close() override;
    void setEOF(bool eof) noexcept { impl_->setInputEOF(eof); }

private:
    int socketRead0(const FileDescriptor* fd, std::span<std::uint8_t> b, int off, int len, int timeout);

    std::shared_ptr<AbstractPlainSocketImpl> impl_;
    std::atomic<bool> closing_{false};
};

class SocketOutputStream final : public ::cls::io::OutputStream {
public:
    explicit SocketOutputStream(std::shared_ptr<AbstractPlainSocketImpl> impl);

    using OutputStream::write;
    void write(int b) override;
    void write(std::span<const std::uint8_t> b) override;
    void write(std::span<const std::uint8_t> b, int off, int len);
    void write(const std::vector<std::uint8_t>& b, int off, int len) {
        write(std::span<const std::uint8_t>(b), off, len);
    }
    void close() override;

private:
    void socketWrite(std::span<const std::uint8_t> b, int off, int len);
    void socketWrite0(const FileDescriptor* fd, std::span<const std::uint8_t> b, int off, int len);

    std::shared_ptr<AbstractPlainSocketImpl> impl_;
    std::atomic<bool> closing_{false};
};

}  // namespace brivex::net
