#pragma once
// A text view of rpc.unicode_string; with zterm the buffer's last unit is a NUL that the
// lengths count but the text leaves out.
#include <string>
#include <string_view>

#include "rpc/ndr/rpc.hpp"

namespace rivorido::rpc {

class UnicodeString : public rpc::unicode_string {
public:
    explicit UnicodeString(bool zterm) : zterm(zterm) {}
    UnicodeString(const rpc::unicode_string& rus, bool zterm) : rpc::unicode_string(rus), zterm(zterm) {}
    UnicodeString(std::string_view text, bool zterm);

    // Never more units than the buffer holds; empty when the count is not positive.
    std::string toString() const;

    bool zterm;
};

}  // namespace rivorido::rpc
