#include "smb/file/TransactNamedPipeInputStream.hpp"

#include <algorithm>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "net/LogStream.hpp"
#include "smb/cmd/CifsCmdReadAndX.hpp"
#include "smb/cmd/CifsCmdReadAndXResponse.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsNamedPipe.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/NtStatus.hpp"

namespace rivorido {

namespace {

// Largest single pipe read: one DCE/RPC fragment.
constexpr int kMaxPipeRead = 4280;
constexpr int kPipeBroken = static_cast<int>(0xC000014Bu);

}  // namespace

TransactNamedPipeInputStream::TransactNamedPipeInputStream(CifsNamedPipe& pipe) : pipe_(pipe) { pipe_.connect(); }

int TransactNamedPipeInputStream::read() {
    if (!pipe_.usesTransactions()) {
        std::uint8_t one[1];
        return readDirect(one, 0, 1) == 1 ? one[0] : -1;
    }
    return ring_.read(CifsFile::getResponseTimeout());
}

int TransactNamedPipeInputStream::read(std::span<std::uint8_t> b, int off, int len) {
    if (len <= 0) return 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException("read range outside its array");
    if (!pipe_.usesTransactions()) return readDirect(b, off, len);
    return ring_.read(b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len)),
                      CifsFile::getResponseTimeout());
}

int TransactNamedPipeInputStream::available() const {
    if (util::LogStream::enabled(3)) {
        static const std::shared_ptr<util::LogStream> log = util::LogStream::getInstance();
        log->println("Named Pipe available() does not apply to TRANSACT Named Pipes");
    }
    return 0;
}

int TransactNamedPipeInputStream::readDirect(std::span<std::uint8_t> b, int off, int len) {
    if (len <= 0) return 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException("read range outside its array");
    if (!pipe_.isOpen()) pipe_.open(pipe_.openFlags());
    int total = 0;
    int asked = 0;
    int got = 0;
    do {
        asked = std::min(len - total, kMaxPipeRead);
        CifsCmdReadAndX request(pipe_.getFid(), 0, asked, nullptr);
        request.minCount = request.maxCount = asked;
        request.remaining = asked;
        CifsCmdReadAndXResponse response(b, off + total);
        try {
            pipe_.send(request, &response);
        } catch (const CifsException& e) {
            if (e.getNtStatus() == kPipeBroken) return total > 0 ? total : -1;
            throw;
        }
        got = response.dataLength;
        if (got <= 0) return total > 0 ? total : -1;
        total += got;
    } while (total < len && got == asked);
    return total;
}

}  // namespace rivorido
