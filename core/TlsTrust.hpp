#pragma once
#include <optional>
#include <string>

typedef void CURL;

namespace bh {

// The process-wide trust setting of every libcurl transfer (FTP family, WebDAV, cloud APIs).
// Production leaves the extra CA file unset and libcurl verifies against the system store;
// tests point it at their own test CA. The default comes from the environment variable
// "BRAMBLEHOUSE_CA_FILE" (read once), and a program or test may set it.
class TlsTrust {
public:
    static std::optional<std::string> extraCAFile();
    // None or an empty text goes back to the system store.
    static void setExtraCAFile(std::optional<std::string> path);

    // libcurl's process-wide start, once, before the first handle; false when it failed.
    static bool initCurl();

    // Certificate checks on a handle: verification of the peer and its name, against the extra CA
    // file when set; with `acceptUntrusted`, neither is checked.
    static void apply(CURL* handle, bool acceptUntrusted);
};

}  // namespace bh
