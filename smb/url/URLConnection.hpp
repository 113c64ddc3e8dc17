#pragma once
// Base of a connection to what a URL names. The header-field operations answer their
// defaults: no connection class here has header fields.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cls/Streams.hpp"
#include "smb/url/URL.hpp"

namespace brivex::net {

class URLConnection {
public:
    explicit URLConnection(URL url) : url(std::move(url)) {}
    virtual ~URLConnection() = default;

    virtual int getContentLength();
    virtual std::int64_t getDate();
    virtual std::int64_t getLastModified();
    // UnknownServiceException "protocol doesn't support input" / "... output".
    virtual std::shared_ptr<cls::io::InputStream> getInputStream();
    virtual std::shared_ptr<cls::io::OutputStream> getOutputStream();
    virtual void connect() = 0;

    // The field as a decimal number; `def` when absent or not a number.
    int getHeaderFieldInt(std::string_view name, int def);
    virtual std::optional<std::string> getHeaderField(std::string_view name);
    // The field as a date text in ms since 1970; `def` when absent or not a date.
    std::int64_t getHeaderFieldDate(std::string_view name, std::int64_t def);

protected:
    URL url;
};

}  // namespace brivex::net
