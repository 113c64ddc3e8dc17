#pragma once
// Reads and writes a remote file at any position through its own file pointer, with READ_ANDX
// and WRITE_ANDX in chunks as large as the buffers allow (never below 16314 bytes), and the
// big-endian typed values of a data stream on top.
//
// Mode "r" opens an existing file only (a missing one is an error, nothing is created); "rw"
// creates a missing file. Texts are UTF-8. Not thread-safe: one thread uses one object.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rivorido {

class CifsFile;
class CifsCmdWriteAndXResponse;

class CifsRandomAccessFile {
public:
    static constexpr int WRITE_OPTIONS = 0x0842;
    static constexpr int MIN_CHUNK = 16384 - 70;

    // cls::IllegalArgumentException "Invalid mode" for a mode other than "r" or "rw".
    CifsRandomAccessFile(std::string_view url, std::string_view mode, int shareAccess);
    CifsRandomAccessFile(std::shared_ptr<CifsFile> file, std::string_view mode);
    ~CifsRandomAccessFile();
    CifsRandomAccessFile(const CifsRandomAccessFile&) = delete;
    CifsRandomAccessFile& operator=(const CifsRandomAccessFile&) = delete;

    // One byte 0..255, or -1 at the end of the file.
    int read();
    // Bytes read at the pointer, or -1 when nothing could be read.
    int read(std::span<std::uint8_t> b);
    int read(std::span<std::uint8_t> b, int off, int len);
    // CifsException "EOF" when the file ends first; the pointer moves by what was read.
    void readFully(std::span<std::uint8_t> b);
    void readFully(std::span<std::uint8_t> b, int off, int len);
    int skipBytes(int n);

    void write(int b);
    void write(std::span<const std::uint8_t> b);
    void write(std::span<const std::uint8_t> b, int off, int len);

    std::int64_t getFilePointer() const noexcept { return fp; }
    void seek(std::int64_t pos) noexcept { fp = pos; }
    std::int64_t length();
    // A size of 4 GiB or more cannot be said by the write that sets it: CifsException, nothing sent.
    void setLength(std::int64_t newLength);
    void close();

    int readSize() const noexcept { return readSize_; }
    int writeSize() const noexcept { return writeSize_; }

    // Typed reads read their whole value: CifsException "EOF" on a short read.
    bool readBoolean();
    std::int8_t readByte();
    int readUnsignedByte();
    std::int16_t readShort();
    int readUnsignedShort();
    char16_t readChar();
    std::int32_t readInt();
    std::int64_t readLong();
    float readFloat();
    double readDouble();
    // Each byte one character (Latin-1, given as UTF-8); none at the end of the file.
    std::optional<std::string> readLine();
    std::string readUTF();

    void writeBoolean(bool v);
    void writeByte(int v);
    void writeShort(int v);
    void writeChar(int v);
    void writeInt(std::int32_t v);
    void writeLong(std::int64_t v);
    void writeFloat(float v);
    void writeDouble(double v);
    // The text's UTF-8 bytes, no length.
    void writeBytes(std::string_view s);
    // Each UTF-16 unit of the text, high byte first.
    void writeChars(std::string_view s);
    // A 2-byte big-endian size, then the UTF-8 bytes; CifsException for more than 65535 bytes.
    void writeUTF(std::string_view s);

    const std::shared_ptr<CifsFile>& getFile() const noexcept { return file; }

private:
    void reopen();
    // A read of several chunks with the chunks in flight together; none after a DFS referral
    // (the caller then reads chunk by chunk from fp on).
    std::optional<int> readInFlight(std::span<std::uint8_t> b, int& off, int& len, std::int64_t start);
    void readExactly(int n);

    std::shared_ptr<CifsFile> file;
    std::int64_t fp = 0;
    int readSize_ = MIN_CHUNK;
    int writeSize_ = MIN_CHUNK;
    int openFlags = 0;
    int access = 0;
    int options = 0;
    std::uint8_t tmp[8] = {};
    std::unique_ptr<CifsCmdWriteAndXResponse> write_andx_resp;
};

}  // namespace rivorido
