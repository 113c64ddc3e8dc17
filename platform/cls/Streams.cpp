/*
 * Moves bytes between callers and file descriptors, memory or a further stream. The base classes
 * build block reads, skipping and read-to-end out of the virtual read and write forms, so a
 * subclass must supply just the single-byte form and overrides the span form to work in blocks.
 * The file stream turns system call results into counts, -1 or exceptions. The two output classes
 * lock a mutex around their buffer, and buffered bytes reach the target when room runs out, on
 * flush or close, or at destruction.
 */
#include "platform/cls/Streams.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/cls/Charset.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace cls::io {

void checkBounds(std::size_t size, int off, int len) {
    // Subtracting len from size, once len is known to fit, avoids the overflow that off + len
    // could have. With size 10, offset 8 and count 3 fail because 8 > 7, while offset 10 and count
    // 0 pass.
    if (off < 0 || len < 0 || static_cast<std::size_t>(len) > size ||
        static_cast<std::size_t>(off) > size - static_cast<std::size_t>(len))
        throw IndexOutOfBoundsException("offset " + std::to_string(off) + ", count " + std::to_string(len) +
                                        ", length " + std::to_string(size));
}

// ---- InputStream

int InputStream::read(std::span<std::uint8_t> b) {
    if (b.empty()) return 0;
    // This read stays outside the try block, so a failure before any byte is stored reaches the
    // caller.
    const int first = read();
    if (first < 0) return -1;
    b[0] = static_cast<std::uint8_t>(first);
    // The count is returned as an int, so one call stops at INT_MAX bytes.
    const std::size_t limit = std::min<std::size_t>(b.size(), INT_MAX);
    std::size_t n = 1;
    try {
        for (; n < limit; ++n) {
            const int c = read();
            if (c < 0) break;
            b[n] = static_cast<std::uint8_t>(c);
        }
    } catch (const IOException&) {
        // The bytes already read are the result; the failure shows at the next call.
    }
    return static_cast<int>(n);
}

int InputStream::read(std::vector<std::uint8_t>& b, int off, int len) {
    checkBounds(b.size(), off, len);
    return read(std::span<std::uint8_t>(b).subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len)));
}

// Reads and discards. Skipping 5000 in a stream with 3000 bytes left may read 2048, then 952, then
// meet the end with 2000 still to go, and returns 3000.
std::int64_t InputStream::skip(std::int64_t n) {
    if (n <= 0) return 0;
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::min<std::int64_t>(n, 2048)));
    std::int64_t left = n;
    while (left > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(scratch.size())));
        const int r = read(std::span<std::uint8_t>(scratch.data(), chunk));
        if (r < 0) break;
        left -= r;
    }
    return n - left;
}

// A read failure propagates, and the bytes collected so far are lost with it.
std::vector<std::uint8_t> InputStream::readAllBytes() {
    std::vector<std::uint8_t> out, chunk(8192);
    for (;;) {
        const int r = read(std::span<std::uint8_t>(chunk));
        if (r < 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + r);
    }
    return out;
}

// ---- OutputStream

void OutputStream::write(std::span<const std::uint8_t> b) {
    // The cast to int selects the single-byte overload, the one each subclass must provide.
    for (std::uint8_t c : b) write(static_cast<int>(c));
}

void OutputStream::write(const std::vector<std::uint8_t>& b, int off, int len) {
    checkBounds(b.size(), off, len);
    write(std::span<const std::uint8_t>(b).subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len)));
}

// ---- FileInputStream

FileInputStream::FileInputStream(const std::string& path) {
    int fd;
    // A signal can interrupt open before it completes; that is no failure of the file, so the call
    // is repeated.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileNotFoundException(path + " (" + std::strerror(errno) + ")");
    struct stat st {};
    // Opening a directory read-only succeeds on POSIX systems, so it has to be detected
    // afterwards. The descriptor is closed here because the destructor does not run when a
    // constructor throws.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileNotFoundException(path + " (" + std::strerror(EISDIR) + ")");
    }
    fd_ = fd;
}

// Closes directly instead of through close(), which may throw.
FileInputStream::~FileInputStream() {
    if (fd_ >= 0) ::close(fd_);
}

void FileInputStream::requireOpen() const {
    if (fd_ < 0) throw IOException("Stream Closed");
}

int FileInputStream::read() {
    std::uint8_t b;
    const int n = read(std::span<std::uint8_t>(&b, 1));
    return n <= 0 ? -1 : b;
}

int FileInputStream::read(std::span<std::uint8_t> b) {
    requireOpen();
    if (b.empty()) return 0;
    const std::size_t want = std::min<std::size_t>(b.size(), INT_MAX);
    ssize_t n;
    do {
        n = ::read(fd_, b.data(), want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw IOException(std::strerror(errno));
    // The system call reports the end as 0, which callers expect as -1. An empty span was answered
    // earlier, so 0 bytes here can only mean the end.
    return n == 0 ? -1 : static_cast<int>(n);
}

std::int64_t FileInputStream::skip(std::int64_t n) {
    requireOpen();
    if (n <= 0) return 0;
    // Pipes and terminals have no usable position, so they, like anything else that is not a
    // regular file, are skipped by reading.
    const off_t cur = ::lseek(fd_, 0, SEEK_CUR);
    struct stat st {};
    if (cur < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return InputStream::skip(n);
    // Regular file: move the position, but never past the end.
    const std::int64_t step = std::min<std::int64_t>(n, std::max<std::int64_t>(0, st.st_size - cur));
    // Skipping 50 from position 90 of a 100-byte file moves to 100 and returns 10. A position
    // already beyond the end gives a step of 0.
    if (::lseek(fd_, static_cast<off_t>(cur + step), SEEK_SET) < 0) throw IOException(std::strerror(errno));
    return step;
}

int FileInputStream::available() {
    requireOpen();
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) < 0) throw IOException(std::strerror(errno));
    return n;
}

void FileInputStream::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the system call, so even if close throws, the stream counts as closed and the
    // destructor won't close a number that may by then belong to another file.
    fd_ = -1;
    // No retry on EINTR: on Linux the descriptor is released either way.
    if (::close(fd) < 0 && errno != EINTR) throw IOException(std::strerror(errno));
}

// ---- ByteArrayOutputStream

void ByteArrayOutputStream::write(int b) {
    std::lock_guard lk(m_);
    buf_.push_back(static_cast<std::uint8_t>(b));
}

void ByteArrayOutputStream::write(std::span<const std::uint8_t> b) {
    std::lock_guard lk(m_);
    buf_.insert(buf_.end(), b.begin(), b.end());
}

std::vector<std::uint8_t> ByteArrayOutputStream::toByteArray() const {
    std::lock_guard lk(m_);
    // The copy is made before the lock is released, so it is a consistent snapshot.
    return buf_;
}

std::size_t ByteArrayOutputStream::size() const {
    std::lock_guard lk(m_);
    return buf_.size();
}

void ByteArrayOutputStream::reset() {
    std::lock_guard lk(m_);
    buf_.clear();
}

std::string ByteArrayOutputStream::toString() const {
    std::lock_guard lk(m_);
    return utf8::sanitize(std::string_view(reinterpret_cast<const char*>(buf_.data()), buf_.size()));
}

void ByteArrayOutputStream::writeTo(OutputStream& out) const {
    // Writing from a copy means the lock is not held during out.write(), so a slow target does not
    // block other writers and passing this same stream does not deadlock.
    const auto copy = toByteArray();
    out.write(std::span<const std::uint8_t>(copy));
}

// ---- BufferedOutputStream

BufferedOutputStream::BufferedOutputStream(OutputStream& out, int size) : out_(out) {
    if (size <= 0) throw IllegalArgumentException("Buffer size <= 0");
    buf_.resize(static_cast<std::size_t>(size));
}

// keep_ is declared before out_ and so is initialised first; out_ then refers to the object keep_
// owns. Swapping the two fields would bind the reference through an unset pointer.
BufferedOutputStream::BufferedOutputStream(std::shared_ptr<OutputStream> out, int size)
    : keep_(std::move(out)), out_(keep_ ? *keep_ : throw NullPointerException("no target stream")) {
    if (size <= 0) throw IllegalArgumentException("Buffer size <= 0");
    buf_.resize(static_cast<std::size_t>(size));
}

BufferedOutputStream::~BufferedOutputStream() {
    try {
        std::lock_guard lk(m_);
        flushBuffer();
    } catch (...) {
    }
}

// The caller must already hold m_, which is not recursive.
void BufferedOutputStream::flushBuffer() {
    if (count_ == 0) return;
    const std::size_t n = count_;
    count_ = 0;  // a failed write drops the block rather than repeating it forever
    out_.write(std::span<const std::uint8_t>(buf_.data(), n));
}

void BufferedOutputStream::write(int b) {
    std::lock_guard lk(m_);
    // Room is made before storing, so a buffer that has just become full waits for the next write
    // or flush.
    if (count_ == buf_.size()) flushBuffer();
    buf_[count_++] = static_cast<std::uint8_t>(b);
}

void BufferedOutputStream::write(std::span<const std::uint8_t> b) {
    std::lock_guard lk(m_);
    if (b.size() >= buf_.size()) {
        // Earlier buffered bytes must go out first, or the target would receive them after this
        // block.
        flushBuffer();
        out_.write(b);
        return;
    }
    // With a buffer of 8 holding 6, a block of 3 exceeds the 2 free places, so the 6 go out and
    // the block starts at index 0; a block of 2 just fills it.
    if (b.size() > buf_.size() - count_) flushBuffer();
    std::copy(b.begin(), b.end(), buf_.begin() + static_cast<std::ptrdiff_t>(count_));
    count_ += b.size();
}

void BufferedOutputStream::flush() {
    std::lock_guard lk(m_);
    flushBuffer();
    out_.flush();
}

void BufferedOutputStream::close() {
    // flush() takes m_ itself, so it is called without the lock. On failure the target is closed
    // first and then the flush error is rethrown.
    try {
        flush();
    } catch (...) {
        out_.close();
        throw;
    }
    out_.close();
}

}  // namespace cls::io
