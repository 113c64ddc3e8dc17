#pragma once
// The picker's name order: case and character width ignored, runs of digits compared by value,
// and names still equal under those rules ordered by their exact characters. The folded form is
// computed once per name, so sorting a large folder costs one fold per entry.
#include <string>
#include <string_view>

namespace bh {

class SortKey {
public:
    explicit SortKey(std::string_view name);
    // <0, 0 or >0.
    static int compare(const SortKey& a, const SortKey& b);
    bool operator<(const SortKey& other) const { return compare(*this, other) < 0; }

    const std::u32string& folded() const { return folded_; }

private:
    std::u32string folded_;
    std::string exact_;
};

}  // namespace bh
