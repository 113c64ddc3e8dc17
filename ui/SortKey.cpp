/*
 * Builds a comparison form of a name once and orders names by it. The constructor decodes UTF-8
 * one code point at a time and folds width and case into folded_, while exact_ keeps the original
 * bytes. compare walks two folded forms in step, treats digit runs as numbers, and turns to the
 * exact bytes only when the folded forms tie.
 */
#include "ui/SortKey.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace bh {
namespace {

// Decodes UTF-8; a bad byte stands for itself (U+FFFD would make distinct names equal).
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Checks the length before reading, so a sequence cut off at the end of the name falls through
    // to the bad-byte case.
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && cont(1)) {
        // Example: the bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
        char32_t c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        return c;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        char32_t c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                     (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
        i += 3;
        return c;
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        char32_t c = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                     ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
        i += 4;
        return c;
    }
    ++i;
    // Example: a stray byte 0xE9 becomes 0xDCE9. Only one byte is consumed, so decoding resumes at
    // the very next one.
    return 0xDC00 + b0;  // a lone surrogate value: never produced by valid text
}

const icu::Normalizer2* nfkd() {
    // Looked up once and kept; ICU owns the instance, so it is not deleted. Null on failure, in
    // which case appendFolded folds case only.
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* got = icu::Normalizer2::getNFKDInstance(status);
        return U_SUCCESS(status) ? got : nullptr;
    }();
    return n;
}

void appendFolded(char32_t c, std::u32string& out) {
    if (c < 0x80) {  // most names: no table look-ups
        out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        return;
    }
    const auto cp = static_cast<UChar32>(c);
    // Width: only the wide and narrow compatibility forms map (fullwidth Latin, halfwidth kana).
    const auto dt = u_getIntPropertyValue(cp, UCHAR_DECOMPOSITION_TYPE);
    if ((dt == U_DT_WIDE || dt == U_DT_NARROW) && nfkd()) {
        icu::UnicodeString decomposition;
        if (nfkd()->getDecomposition(cp, decomposition)) {
            // One character may decompose into several, and each is folded. Fullwidth U+FF21
            // becomes "A", then "a".
            for (int32_t k = 0; k < decomposition.length();) {
                const UChar32 d = decomposition.char32At(k);
                out.push_back(static_cast<char32_t>(u_foldCase(d, U_FOLD_CASE_DEFAULT)));
                k += U16_LENGTH(d);
            }
            return;
        }
    }
    out.push_back(static_cast<char32_t>(u_foldCase(cp, U_FOLD_CASE_DEFAULT)));
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

SortKey::SortKey(std::string_view name) : exact_(name) {
    folded_.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) appendFolded(nextCodePoint(name, i), folded_);
}

int SortKey::compare(const SortKey& a, const SortKey& b) {
    const std::u32string& x = a.folded_;
    const std::u32string& y = b.folded_;
    std::size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        // Fullwidth digits are already ASCII here and join these runs.
        if (isDigit(x[i]) && isDigit(y[j])) {
            std::size_t ei = i, ej = j;
            while (ei < x.size() && isDigit(x[ei])) ++ei;
            while (ej < y.size() && isDigit(y[ej])) ++ej;
            std::size_t si = i, sj = j;
            while (si + 1 < ei && x[si] == U'0') ++si;  // value: leading zeros do not count
            while (sj + 1 < ej && y[sj] == U'0') ++sj;
            // With leading zeros gone, the longer run is the larger number, so "file9" sorts
            // before "file10". No integer is built, so a run of any length cannot overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (x[si] != y[sj]) return x[si] < y[sj] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is a prefix of the other under the rules; the shorter goes first.
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    // Equal under the rules: the exact characters decide.
    const int exact = a.exact_.compare(b.exact_);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

}  // namespace bh
