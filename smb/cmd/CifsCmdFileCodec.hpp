#pragma once
// What the file command codecs share: the open flags, the mapping of those flags to the two
// open layouts, the text of their descriptions and the settings that bound AndX chains.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rivorido::filecmd {

// OPEN_ANDX open function for the open flags of CifsFile.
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
