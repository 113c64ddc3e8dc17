#pragma once
// Text output stream. Every print or println call is written to the target whole, in one
// write under the stream's lock, then flushed, so lines of several threads never interleave.
// It never throws on output: a failed write sets the error flag (checkError()).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/cls/Streams.hpp"

namespace cls::io {

class PrintStream : public OutputStream {
public:
    // Over the process's standard error (file descriptor 2, never closed by this stream).
    PrintStream();
    // The target must outlive this stream.
    explicit PrintStream(OutputStream& out);
    explicit PrintStream(std::shared_ptr<OutputStream> out);
    ~PrintStream() override;
    PrintStream(const PrintStream&) = delete;
    PrintStream& operator=(const PrintStream&) = delete;

    void print(std::string_view text);
    void print(const char* text) { print(std::string_view(text ? text : "null")); }
    void print(const std::string& text) { print(std::string_view(text)); }
    void print(char c) { print(std::string_view(&c, 1)); }
    void print(bool b) { print(std::string_view(b ? "true" : "false")); }
    void print(int v) { print(std::to_string(v)); }
    void print(long v) { print(std::to_string(v)); }
    void print(long long v) { print(std::to_string(v)); }
    void print(unsigned v) { print(std::to_string(v)); }
    void print(unsigned long v) { print(std::to_string(v)); }
    void print(unsigned long long v) { print(std::to_string(v)); }
    void print(double v);

    // The text followed by the line separator, as one write.
    void println();
    template <typename T>
    void println(const T& v) {
        printLine(toText(v));
    }

    // The "line.separator" property as it was when the stream was made.
    const std::string& lineSeparator() const noexcept { return nl_; }
    // True once any write or flush has failed.
    bool checkError() const;

    using OutputStream::write;
    void write(int b) override;
    void write(std::span<const std::uint8_t> b) override;
    void flush() override;
    void close() override;

private:
    void printLine(std::string_view text);
    void emit(std::string_view text);

    static std::string toText(std::string_view s) { return std::string(s); }
    static std::string toText(const char* s) { return s ? s : "null"; }
    static std::string toText(const std::string& s) { return s; }
    static std::string toText(char c) { return std::string(1, c); }
    static std::string toText(bool b) { return b ? "true" : "false"; }
    static std::string toText(double v);
    template <typename I>
    static std::enable_if_t<std::is_integral_v<I>, std::string> toText(I v) {
        return std::to_string(v);
    }

    std::shared_ptr<OutputStream> keep_;
    OutputStream* out_;
    std::string nl_;
    mutable std::mutex m_;
    bool error_ = false;
};

}  // namespace cls::io
