#include "smb/file/TransactNamedPipeInputStream.hpp"

#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsNamedPipe.hpp"

namespace rivorido {

TransactNamedPipeInputStream::TransactNamedPipeInputStream(std::shared_ptr<CifsNamedPipe> pipe)
    : CifsFileInputStream(pipe, pipe->openFlags()) {}

int TransactNamedPipeInputStream::read() { return ring_.read(CifsFile::getResponseTimeout()); }

int TransactNamedPipeInputStream::read(std::span<std::uint8_t> b, int off, int len) {
    if (len <= 0) return 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException("read range outside its array");
    return ring_.read(b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len)),
                      CifsFile::getResponseTimeout());
}

int TransactNamedPipeInputStream::available() {
    if (util::LogStream::enabled(3)) {
        static const std::shared_ptr<util::LogStream> log = util::LogStream::getInstance();
        log->println("Named Pipe available() does not apply to TRANSACT Named Pipes");
    }
    return 0;
}

}  // namespace rivorido
