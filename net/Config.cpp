#include "net/Config.hpp"

#include <mutex>

#include "net/ConfigKeys.hpp"
#include "net/Encdec.hpp"
#include "net/LogStream.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Numbers.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Properties.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"

namespace rivorido {
namespace {

using util::LogStream;

constexpr std::string_view kPropertiesFileProperty = "rivorido.properties";
constexpr std::string_view kLogLevelKey = "rivorido.util.loglevel";
constexpr std::string_view kPasswordKey = "rivorido.smb.client.password";

struct State {
    mutable std::mutex m;
    std::shared_ptr<cls::Properties> prp = std::make_shared<cls::Properties>();
    std::shared_ptr<LogStream> log;
    std::string oemEncoding = "Cp850";

    std::shared_ptr<cls::Properties> store() const {
        std::lock_guard lk(m);
        return prp;
    }
};

// Every process property into `into`, so they win over what it held.
void copyProcessProperties(cls::Properties& into) {
    // On this platform reading the process properties is never refused, so there is no
    // "ignore System properties" branch.
    for (const auto& [key, value] : cls::System::properties().entries()) into.setProperty(key, value);
}

void loadInto(State& s, cls::io::InputStream* in) {
    const auto prp = s.store();
    if (in != nullptr) prp->load(*in);
    copyProcessProperties(*prp);
}

template <typename T, typename Parse>
T numberOf(State& s, std::string_view key, T def, Parse parse) {
    const auto value = s.store()->getProperty(key);
    if (!value) return def;
    try {
        return parse(*value);
    } catch (const cls::NumberFormatException& nfe) {
        if (LogStream::level >= 1) nfe.printStackTrace(*s.log);
        return def;
    }
}

int intOf(State& s, std::string_view key, int def) {
    return numberOf<int>(s, key, def, [](std::string_view v) { return cls::parseInt(v); });
}

// A copy for listings, with the password (own entry or default) replaced by the mask.
cls::Properties masked(const cls::Properties& prp, bool includeDefaults) {
    cls::Properties copy(prp);
    const bool present = includeDefaults ? prp.getProperty(kPasswordKey).has_value() : prp.get(kPasswordKey).has_value();
    if (present) copy.setProperty(kPasswordKey, Config::kPasswordMask);
    return copy;
}

State* setUp() {
    auto* s = new State();
    s->log = LogStream::getInstance();

    // A missing or unreadable file leaves the store empty: the process properties are then
    // not copied either, and every reader gets its default.
    try {
        std::unique_ptr<cls::io::FileInputStream> in;
        const auto filename = cls::System::getProperty(kPropertiesFileProperty);
        if (filename && util::Encdec::ucs2le_units(*filename) >= 2)
            in = std::make_unique<cls::io::FileInputStream>(*filename);
        loadInto(*s, in.get());
        if (in) in->close();
    } catch (const cls::Throwable& e) {
        // A malformed escape in the file is taken like a read failure, so one bad file
        // cannot make every later use of the settings fail.
        if (LogStream::level >= 1) e.printStackTrace(*s->log);
    }

    if (const int level = intOf(*s, kLogLevelKey, -1); level != -1) LogStream::setLevel(level);

    try {
        (void)cls::getBytes("", s->oemEncoding);
    } catch (const cls::io::UnsupportedEncodingException&) {
        if (LogStream::level >= 2)
            s->log->println("WARNING: The default OEM encoding " + s->oemEncoding +
                            " does not appear to be supported by this platform. The default encoding will be "
                            "US-ASCII.");
        s->oemEncoding = "US-ASCII";
    }

    if (LogStream::level >= 4) {
        try {
            masked(*s->store(), false).store(*s->log, "rivorido PROPERTIES");
        } catch (const cls::Throwable&) {
        }
    }
    return s;
}

// Set up once, at the first use; other threads wait until it is done.
State& state() {
    static State* s = setUp();  // never destroyed: readers may run during exit
    return *s;
}

}  // namespace

std::string Config::DEFAULT_OEM_ENCODING() {
    State& s = state();
    std::lock_guard lk(s.m);
    return s.oemEncoding;
}

void Config::setProperties(std::shared_ptr<const cls::Properties> properties) {
    State& s = state();
    auto fresh = std::make_shared<cls::Properties>(std::move(properties));
    copyProcessProperties(*fresh);
    std::lock_guard lk(s.m);
    s.prp = std::move(fresh);
}

void Config::load(cls::io::InputStream* in) { loadInto(state(), in); }

void Config::store(cls::io::OutputStream& out, std::string_view header) { state().store()->store(out, header); }

void Config::list(cls::io::PrintStream& out) { masked(*state().store(), true).list(out); }

std::optional<std::string> Config::setProperty(std::string_view key, std::string_view value) {
    return state().store()->setProperty(key, value);
}

std::optional<std::string> Config::get(std::string_view key) { return state().store()->get(key); }

std::string Config::getProperty(std::string_view key, std::string_view def) {
    return state().store()->getProperty(key, def);
}

std::optional<std::string> Config::getProperty(std::string_view key) { return state().store()->getProperty(key); }

int Config::getInt(std::string_view key, int def) { return intOf(state(), key, def); }

int Config::getInt(std::string_view key) { return getInt(key, -1); }

std::int64_t Config::getLong(std::string_view key, std::int64_t def) {
    return numberOf<std::int64_t>(state(), key, def, [](std::string_view v) { return cls::parseLong(v); });
}

bool Config::getBoolean(std::string_view key, bool def) {
    const auto value = state().store()->getProperty(key);
    if (!value) return def;
    std::string lower(*value);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return lower == "true";
}

std::optional<brivex::net::InetAddress> Config::getLocalHost() {
    const auto addr = state().store()->getProperty(config::SMB_CLIENT_LADDR);
    if (!addr) return std::nullopt;
    try {
        return brivex::net::InetAddress::getByName(*addr);
    } catch (const std::exception&) {
        // An unresolvable local address only means the engine binds none.
        return std::nullopt;
    }
}

void Config::registerSmbURLHandler() {
    (void)state();
    const auto pkgs = cls::System::getProperty(kHandlerPackagesProperty);
    if (!pkgs)
        cls::System::setProperty(kHandlerPackagesProperty, "cifs");
    else if (pkgs->find("cifs") == std::string::npos)
        cls::System::setProperty(kHandlerPackagesProperty, *pkgs + "|cifs");
}

}  // namespace rivorido
