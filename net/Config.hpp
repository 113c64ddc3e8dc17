#pragma once
#include "net/InetAddress.hpp"
// The framework's process-wide settings store. It is filled once, at its first use, from an
// optional settings file (named by the process property "rivorido.properties") and from the
// process properties, which win over the file. Readers take their values once, at their own
// class set-up; the keys and their readers' defaults are in net/ConfigKeys.hpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cls {
class Properties;
namespace io {
class InputStream;
class OutputStream;
class PrintStream;
}  // namespace io
}  // namespace cls

namespace rivorido {

class Config {
public:
    // The value shown instead of "rivorido.smb.client.password" in listings.
    static constexpr std::string_view kPasswordMask = "********";
    // The process property that lists URL handler packages, separated by "|".
    static constexpr std::string_view kHandlerPackagesProperty = "url.handler.pkgs";

    Config() = default;

    // The OEM (non-Unicode) character set: "Cp850" unless the class library cannot encode in
    // it, which it cannot, so "US-ASCII" in effect.
    static std::string DEFAULT_OEM_ENCODING();

    // Replaces the store by an empty one whose defaults are `properties`, then copies the
    // process properties into it.
    static void setProperties(std::shared_ptr<const cls::Properties> properties);
    // Reads property-file text from `in` (when given) into the store, then copies the process
    // properties into it. A read failure propagates and nothing is copied then.
    static void load(cls::io::InputStream* in);
    static void store(cls::io::OutputStream& out, std::string_view header);
    // The listing of the store, defaults included, with the password masked.
    static void list(cls::io::PrintStream& out);

    static std::optional<std::string> setProperty(std::string_view key, std::string_view value);
    // The store's own entry, without the defaults.
    static std::optional<std::string> get(std::string_view key);
    static std::string getProperty(std::string_view key, std::string_view def);
    static std::optional<std::string> getProperty(std::string_view key);

    // Strict decimal (optional sign, digits, nothing else); a value that does not parse gives
    // the default and, at log level 1 or more, the failure's trace in the log.
    static int getInt(std::string_view key, int def);
    static int getInt(std::string_view key);
    static std::int64_t getLong(std::string_view key, std::int64_t def);
    // True exactly when the value, lower-cased, is "true"; the default when the key is absent.
    static bool getBoolean(std::string_view key, bool def);

    // "rivorido.smb.client.laddr" resolved as a host; none when absent or unresolvable.
    static std::optional<brivex::net::InetAddress> getLocalHost();

    // Adds "cifs" to the handler packages property (set when absent, "|cifs" appended when
    // missing from it).
    static void registerSmbURLHandler();
};

}  // namespace rivorido
