#pragma once
// Sequential reads of a file on a share in chunks of the negotiated receive buffer (less 70
// bytes), READ_ANDX data landing straight in the caller's array. The chunks of one call are
// kept in flight together (ChunksInFlight); what the caller sees (bytes, counts, failures) is
// what one request at a time would give. The position lives here, not on the server: every
// request carries it. Named-pipe streams derive from this one and read one request at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/cls/Streams.hpp"

namespace rivorido {

class CifsException;
class CifsFile;

class CifsFileInputStream : public cls::io::InputStream {
public:
    explicit CifsFileInputStream(std::string_view url);
    explicit CifsFileInputStream(std::shared_ptr<CifsFile> file);
    // flags: open flags in the low 16 bits, access rights in the high 16.
    CifsFileInputStream(std::shared_ptr<CifsFile> file, int flags);

    using InputStream::read;
    int read() override;
    int read(std::span<std::uint8_t> b) override;
    int read(std::span<std::uint8_t> b, int off, int len);
    // The read loop: bytes read, or -1 when nothing was left. cls::io::IOException "Bad file
    // descriptor" after close.
    virtual int readDirect(std::span<std::uint8_t> b, int off, int len);
    int available() override;
    // Moves the position without a request (also past the end).
    std::int64_t skip(std::int64_t n) override;
    void close() override;

    std::int64_t position() const noexcept { return fp; }
    int chunkSize() const noexcept { return readSize; }
    // Chunk requests of one call kept in flight at most (ChunksInFlight::MAX_IN_FLIGHT).
    static constexpr int MAX_IN_FLIGHT = 8;

protected:
    // One request at a time, each through CifsFile::send (pipes, and after a DFS referral).
    int readSequential(std::span<std::uint8_t> b, int off, int len, std::int64_t start);
    // Several requests in flight; none when the read must go on sequentially (a referral).
    std::optional<int> readPipelined(std::span<std::uint8_t> b, int& off, int& len, std::int64_t start);
    // The failure the caller sees: a time-out as it is, else the transport failure behind it.
    [[noreturn]] void seToIoe(const CifsException& se) const;

    std::shared_ptr<CifsFile> file;
    std::int64_t fp = 0;
    int readSize = 0;
    int openFlags = 0;
    int access = 0;
    std::vector<std::uint8_t> tmp;
    bool closed = false;
};

}  // namespace rivorido
