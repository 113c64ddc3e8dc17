#pragma once
// Minimal byte streams (namespace cls::io). Subclasses that override one read/write form
// should add `using InputStream::read;` / `using OutputStream::write;` so the other forms stay
// visible. Destructors never throw: a failure while releasing is swallowed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cls::io {

// IndexOutOfBoundsException unless 0 <= off, 0 <= len and off + len <= size.
void checkBounds(std::size_t size, int off, int len);

class InputStream {
public:
    virtual ~InputStream() = default;

    // The next byte as 0..255, or -1 at the end of the stream.
    virtual int read() = 0;
    // Up to b.size() bytes; the count, 0 only for an empty b, -1 at the end. The default reads
    // byte by byte; a failure after the first byte ends the call with what was read.
    virtual int read(std::span<std::uint8_t> b);
    int read(std::vector<std::uint8_t>& b) { return read(std::span<std::uint8_t>(b)); }
    int read(std::vector<std::uint8_t>& b, int off, int len);

    // Skips up to n bytes; the number skipped (0 for n <= 0).
    virtual std::int64_t skip(std::int64_t n);
    // Bytes readable without blocking (an estimate; 0 when unknown).
    virtual int available() { return 0; }
    virtual void close() {}

    // Everything up to the end of the stream.
    std::vector<std::uint8_t> readAllBytes();
};

class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Writes the low 8 bits of b.
    virtual void write(int b) = 0;
    // The default writes byte by byte.
    virtual void write(std::span<const std::uint8_t> b);
    void write(const std::vector<std::uint8_t>& b, int off, int len);

    virtual void flush() {}
    virtual void close() {}
};

// Reads a file opened by name.
class FileInputStream : public InputStream {
public:
    // FileNotFoundException "<path> (<reason>)" when the file cannot be opened for reading or
    // names a folder.
    explicit FileInputStream(const std::string& path);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    using InputStream::read;
    int read() override;
    int read(std::span<std::uint8_t> b) override;
    std::int64_t skip(std::int64_t n) override;
    int available() override;
    // Idempotent; later reads fail with IOException "Stream Closed".
    void close() override;

private:
    void requireOpen() const;
    int fd_ = -1;
};

// Collects bytes in memory.
class ByteArrayOutputStream : public OutputStream {
public:
    ByteArrayOutputStream() = default;

    using OutputStream::write;
    void write(int b) override;
    void write(std::span<const std::uint8_t> b) override;

    std::vector<std::uint8_t> toByteArray() const;
    std::size_t size() const;
    void reset();
    // The bytes read as UTF-8 (bad sequences become U+FFFD).
    std::string toString() const;
    void writeTo(OutputStream& out) const;

private:
    mutable std::mutex m_;
    std::vector<std::uint8_t> buf_;
};

// Collects writes in a buffer and passes them on in blocks. The destructor passes on what is
// still buffered (without closing the target); errors there are swallowed.
class BufferedOutputStream : public OutputStream {
public:
    // The target must outlive this stream.
    explicit BufferedOutputStream(OutputStream& out, int size = 8192);
    // Keeps the target alive itself.
    explicit BufferedOutputStream(std::shared_ptr<OutputStream> out, int size = 8192);
    ~BufferedOutputStream() override;
    BufferedOutputStream(const BufferedOutputStream&) = delete;
    BufferedOutputStream& operator=(const BufferedOutputStream&) = delete;

    using OutputStream::write;
    void write(int b) override;
    // A block at least as large as the buffer goes straight to the target.
    void write(std::span<const std::uint8_t> b) override;
    void flush() override;
    // Flushes, then closes the target; the target is closed even when the flush fails.
    void close() override;

private:
    void flushBuffer();
    std::shared_ptr<OutputStream> keep_;
    OutputStream& out_;
    std::vector<std::uint8_t> buf_;
    std::size_t count_ = 0;
    std::mutex m_;
};

}  // namespace cls::io
