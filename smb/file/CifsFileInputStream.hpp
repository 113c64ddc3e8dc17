#pragma once
// Sequential reads of a file on a share in chunks of the negotiated receive buffer (less 70
// bytes). The chunks of one call are kept in flight together (ChunksInFlight). Once a call
// goes on where the last one ended, asking as much, so are those of the calls expected next
// (the same length, inside the length the open answered): the network keeps working while
// the caller handles what it got. The requests are those sequential calls would send; a call
// that differs (another length, a skip, a reconnect), a short answer, the end, a failure or
// close drains or drops them. What the caller sees (bytes, counts, failures) is what one
// request at a time would give, except that bytes asked ahead are as the file held them up
// to a window of calls earlier. The position lives here, not on the server: every request
// carries it. Named-pipe streams derive from this one and read one request at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/cls/Streams.hpp"

namespace rivorido {

class CifsCmdReadAndX;
class CifsCmdReadAndXResponse;
class CifsException;
class CifsFile;
template <typename Request, typename Response>
class ChunksInFlight;

class CifsFileInputStream : public cls::io::InputStream {
public:
    explicit CifsFileInputStream(std::string_view url);
    explicit CifsFileInputStream(std::shared_ptr<CifsFile> file);
    // flags: open flags in the low 16 bits, access rights in the high 16.
    CifsFileInputStream(std::shared_ptr<CifsFile> file, int flags);
    // Waits for the requests still in flight (a server may act on what it still runs when a
    // later request overtakes it).
    ~CifsFileInputStream() override;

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
    // Chunk requests kept in flight at most (ChunksInFlight::MAX_IN_FLIGHT).
    static constexpr int MAX_IN_FLIGHT = 8;

protected:
    // One request at a time, each through CifsFile::send (pipes, and after a DFS referral).
    int readSequential(std::span<std::uint8_t> b, int off, int len, std::int64_t start);
    // Several requests in flight; none when the read must go on sequentially (a referral). A
    // failure leaves the position where the call began.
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

private:
    using InFlight = ChunksInFlight<CifsCmdReadAndX, CifsCmdReadAndXResponse>;
    void dropAhead();

    // The requests in flight, oldest first, and what they assume: calls of aheadLen bytes from
    // aheadFp on (where and how long the last call that ended whole was; 0: none), on this fid
    // of this tree connection.
    std::unique_ptr<InFlight> ahead;
    std::int64_t aheadFp = 0;
    int aheadLen = 0;
    int aheadFid = -1;
    int aheadTreeNum = 0;  // tree connections are numbered from one process-wide counter
    std::int64_t issueFp = 0;  // where the next request starts
    int issueLeft = 0;         // of the call being asked for, the bytes not yet asked
    std::vector<std::unique_ptr<std::uint8_t[]>> spare;  // chunk arrays to use again
};

}  // namespace rivorido
