#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rivorido::util {

// One row of a fixed code-to-text table, written once and split into the parallel code and
// text arrays the lookups search.
struct CodeText {
    std::int32_t code;
    std::string_view text;
};

template <std::size_t N>
constexpr std::array<std::int32_t, N> codesOf(const CodeText (&rows)[N]) {
    std::array<std::int32_t, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = rows[i].code;
    return a;
}

template <std::size_t N, class Row>
constexpr std::array<std::string_view, N> textsOf(const Row (&rows)[N]) {
    std::array<std::string_view, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = rows[i].text;
    return a;
}

// The binary searches of the lookups need strictly ascending codes.
template <std::size_t N>
constexpr bool strictlyAscending(const CodeText (&rows)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (rows[i - 1].code >= rows[i].code) return false;
    return true;
}

}  // namespace rivorido::util
