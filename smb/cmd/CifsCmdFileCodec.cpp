#include "smb/cmd/CifsCmdFileCodec.hpp"

#include <cstring>
#include <ctime>

#include "net/Config.hpp"
#include "net/Hexdump.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Numbers.hpp"
#include "smb/file/CifsFile.hpp"

namespace rivorido::filecmd {

int openFunction(int flags) {
    if ((flags & CifsFile::O_TRUNC) != 0) return (flags & CifsFile::O_CREAT) != 0 ? 0x12 : 0x02;
    if ((flags & CifsFile::O_CREAT) != 0) return (flags & CifsFile::O_EXCL) != 0 ? 0x10 : 0x11;
    return 0x01;
}

int createDisposition(int flags) {
    if ((flags & CifsFile::O_TRUNC) != 0) return (flags & CifsFile::O_CREAT) != 0 ? 5 : 4;
    if ((flags & CifsFile::O_CREAT) != 0) return (flags & CifsFile::O_EXCL) != 0 ? 2 : 3;
    return 1;
}

std::string dateText(std::int64_t millis) {
    const auto secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    if (gmtime_r(&secs, &tm) == nullptr) return std::to_string(millis);
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S UTC %Y", &tm) == 0) return std::to_string(millis);
    return buf;
}

std::string hex(std::int64_t v, int digits) { return "0x" + util::Hexdump::toHexString(v, digits); }

int batchSetting(std::string_view key, int fallback) {
    if (auto text = Config::getProperty(key)) {
        if (auto parsed = cls::tryParseInt(*text); parsed && *parsed >= -128 && *parsed <= 127) return *parsed;
    }
    return fallback;
}

void copyInto(std::span<const std::uint8_t> src, int off, int len, std::span<std::uint8_t> dst, int dstIndex) {
    const auto fits = [](std::size_t size, std::int64_t at, std::int64_t n) {
        return at >= 0 && n >= 0 && at + n <= static_cast<std::int64_t>(size);
    };
    if (!fits(src.size(), off, len) || !fits(dst.size(), dstIndex, len)) {
        throw cls::IndexOutOfBoundsException("copy of " + std::to_string(len) + " bytes from " + std::to_string(off) +
                                             " of " + std::to_string(src.size()) + " to " + std::to_string(dstIndex) +
                                             " of " + std::to_string(dst.size()));
    }
    if (len > 0) std::memcpy(dst.data() + dstIndex, src.data() + off, static_cast<std::size_t>(len));
}

}  // namespace rivorido::filecmd
