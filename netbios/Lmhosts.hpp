#pragma once
// Names from an lmhosts file ("rivorido.netbios.lmhosts"; unset in the product, so every
// lookup answers none at once). The table is read again whenever the file's modification
// time moves forward; #INCLUDE lines pull in further files, #BEGIN_ALTERNATE/#END_ALTERNATE
// blocks stop at the first include that loads.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "netbios/Name.hpp"
#include "netbios/NbtAddress.hpp"

namespace cls::io {
class InputStream;
}

namespace rivorido::netbios {

class Lmhosts {
public:
    // Includes may nest this deep; a file that includes itself ends its read instead of the
    // process.
    static constexpr int MAX_INCLUDE_DEPTH = 16;

    // The file named at the first use; none when the key is unset.
    static const std::optional<std::string>& FILENAME();

    // getByName(Name(host, 0x20, none)).
    static NbtAddress::Ptr getByName(std::string_view host);
    // The entry for the name, or none; no failure leaves this call.
    static NbtAddress::Ptr getByName(const Name& name);

    // Reads entries (UTF-8 lines) into the table; cls::io::IOException on a failed read or
    // include, or "no lmhosts alternate includes loaded".
    static void populate(cls::io::InputStream& reader);

    // Opens the "smb://SERVER/SHARE/PATH" URL of an #INCLUDE line. The default reads the file
    // from the server through CifsFile with the default credentials. An empty function
    // restores the default; the previous opener is returned.
    using IncludeOpener = std::function<std::unique_ptr<cls::io::InputStream>(const std::string& url)>;
    static IncludeOpener setIncludeOpener(IncludeOpener opener);
};

}  // namespace rivorido::netbios
