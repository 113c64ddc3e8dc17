/*
 * Builds and recognises the hidden names that uploads are written under. `make` and `isTemporary`
 * share the suffix and the tag length, so a change to the form must keep both in step.
 */
#include "core/UploadTempName.hpp"

#include <cstdint>
#include <random>

namespace bh::UploadTempName {
namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kTagDigits = 8;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string make(std::string_view name) {
    // Random rather than counted: two devices uploading the same name must not meet.
    thread_local std::mt19937 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint32_t tag = static_cast<std::uint32_t>(rng());
    std::string out;
    out.reserve(name.size() + kTagDigits + kSuffix.size() + 2);
    out.push_back('.');
    out.append(name);
    out.push_back('.');
    // Takes the lowest four bits first, so tag 0x12345678 for "a.txt" gives
    // ".a.txt.87654321.part".
    for (std::size_t i = 0; i < kTagDigits; ++i, tag >>= 4) out.push_back(kHex[tag & 0xF]);
    out.append(kSuffix);
    return out;
}

bool isTemporary(std::string_view name) {
    // "." + at least one character + "." + tag + ".part"
    if (name.size() < 3 + kTagDigits + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return false;
    // The length check above guarantees at least 16 characters, so `rest` has at least 11 and none
    // of the subtractions below can wrap.
    const std::string_view rest = name.substr(0, name.size() - kSuffix.size());
    const std::string_view tag = rest.substr(rest.size() - kTagDigits);
    for (char c : tag)
        if (!isHexDigit(c)) return false;
    return rest[rest.size() - kTagDigits - 1] == '.';
}

}  // namespace bh::UploadTempName
