#pragma once
// What the file command codecs share: the open flags, the mapping of those flags to the two
// open layouts, the text of their descriptions and the settings that bound AndX chains.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rivorido::filecmd {

// The open flags the file API passes to every open.
inline constexpr int O_RDONLY = 0x01;
inline constexpr int O_WRONLY = 0x02;
inline constexpr int O_RDWR = 0x03;
inline constexpr int O_APPEND = 0x04;
inline constexpr int O_CREAT = 0x10;
inline constexpr int O_EXCL = 0x20;
inline constexpr int O_TRUNC = 0x40;

// OPEN_ANDX open function for the flags.
int openFunction(int flags);
// NT_CREATE_ANDX create disposition for the flags.
int createDisposition(int flags);

// Milliseconds since 1970 as a UTC date; the number itself when it cannot be shown as one.
std::string dateText(std::int64_t millis);
// "0x" and `digits` hex digits of the low bits of v.
std::string hex(std::int64_t v, int digits);

// A chain limit setting: a signed 8-bit decimal, anything else keeps `fallback`.
int batchSetting(std::string_view key, int fallback);

// Copies src[off, off + len) to dst at dstIndex; cls::IndexOutOfBoundsException when either
// range is outside its array.
void copyInto(std::span<const std::uint8_t> src, int off, int len, std::span<std::uint8_t> dst, int dstIndex);

}  // namespace rivorido::filecmd
