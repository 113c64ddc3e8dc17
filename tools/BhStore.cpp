/*
 * Runs the connection tool's commands against the shared store and "pref.plist". run() picks the
 * command from the first argument and hands on the whole argument list, so a command finds its own
 * operands from index 1. Each command returns an Exit value and prints through the streams in Io,
 * which Session carries. list(), add() and remove() open the store and close it again through
 * DbCloser, while pref() goes through AppPreference instead. add() finishes checking the command
 * line and asks for the password before it opens the store, so nothing is held open while the user
 * types.
 */
#include "tools/BhStore.hpp"

#include "core/AppPreference.hpp"
#include "core/BrivexCrypto.hpp"
#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Uuid.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace bhstore {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be visible in this file only. The text repeats the option tables in types() and
// the Exit values by hand, so a change there needs one here too.
const char* const kHelpText =
    "usage: bhstore [list]\n"
    "       bhstore add TYPE [--name NAME] [--id ID] [--sort-id N] [--password] [options of TYPE]\n"
    "       bhstore remove ID\n"
    "       bhstore pref KEY VALUE\n"
    "       bhstore --help\n"
    "\n"
    "Works on the shared container ($BRAMBLEHOUSE_CONTAINER, else $XDG_DATA_HOME/bramblehouse/group).\n"
    "\n"
    "list    the saved connections: display name, protocol, identifier and properties.\n"
    "        Passwords and access tokens are shown only as (set) or (empty), a stored value\n"
    "        that cannot be read as (unreadable).\n"
    "add     saves a new connection and prints its identifier (a new UUID unless --id).\n"
    "        TYPE and its options:\n"
    "          smb      --address HOST[:PORT][/PATH] (or smb://...)  [--port N] [--path PATH]\n"
    "                   [--domain-suffix SUFFIX] [--user USER] [--dfs] [--show-admin-shares]\n"
    "                   [--show-hidden]\n"
    "          ftp, ftpes, ftpes-if-available, ftps, sftp\n"
    "                   --address HOST[:PORT][/PATH]  [--domain-suffix SUFFIX] [--user USER]\n"
    "                   [--active] [--external-ip] [--charset N] [--hide-dot-files]\n"
    "                   [--key-file NAME] (sftp: a key file in the shared Documents folder)\n"
    "          webdav   --address http[s]://HOST[:PORT]/PATH  [--user USER]\n"
    "                   [--allow-untrusted-cert] [--show-hidden]\n"
    "          local    no options of its own\n"
    "        --password asks for the password: typed at the terminal without echo, or the\n"
    "        first line of standard input when that is no terminal. It is never taken from\n"
    "        the command line, and it is stored enciphered.\n"
    "remove  deletes the connection with that identifier.\n"
    "pref    sets KEY in \"pref.plist\" of the container. \"Enable Network Discovery\",\n"
    "        \"Enable iCloud\", \"Enable iCloud Backup\" and \"Continue Playback\" take YES or NO;\n"
    "        another key keeps the kind of value it has (boolean, integer, real), else text.\n"
    "\n"
    "Exit status: 0 done; 1 the store or the settings file could not be read or written;\n"
    "2 bad usage or input; 3 no connection with that identifier; 4 the identifier is in use.\n";

namespace {

using bh::ServerInfo;

// add() stores the password under this key, and list() masks it because kSecretKeys holds the same
// text. If one of the two changes alone, list() prints the password.
const std::string kPasswordKey = "SMB_PASSWORD_KEY_2";
// add() and remove() both refuse identifiers that begin with this. The comparison is
// case-sensitive, and an identifier shorter than the prefix simply does not match.
const std::string kReservedPrefix = "BrivexSync";

// Turns a protocol number into the label that list(), add() and remove() print. The numbers 0, 3,
// 6 and 7 are the ones types() assigns. A number outside the table is printed as it is, for
// example "unknown type 9", so list() can still show such a connection.
std::string protocolName(int type) {
    switch (type) {
        case 0: return "Local";
        case 1: return "Dropbox";
        case 2: return "Google Drive";
        case 3: return "SMB";
        case 4: return "OneDrive";
        case 5: return "Box";
        case 6: return "WebDAV";
        case 7: return "FTP";
        default: return "unknown type " + std::to_string(type);
    }
}

// Values that are secrets; they never reach the terminal.
const std::set<std::string> kSecretKeys = {"SMB_PASSWORD_KEY_2", "SMB_TEMP_LOGIN_PASSWD_KEY", "DROPBOX_ACCESS_TOKEN",
                                           "BOX_AUTH_TOKEN", "BOX_ACCESS_TOKEN"};

// How an option's value becomes the property's text.
enum class Kind {
    Text,    // the value as given
    Port,    // decimal 1..65535
    Number,  // decimal, unsigned 32-bit
    Yes,     // a switch: "YES"
    Fixed,   // a switch: the option's own text
};

// One row of a type's option table: add() looks up the flag and writes the value under the key.
// "fixed" is read for Kind::Fixed alone, so a row of another kind may leave it null.
struct Option {
    const char* flag;
    const char* key;
    Kind kind;
    const char* fixed = nullptr;
};

// What add() needs to know about one TYPE word. The five FTP-family words share protocol number 7
// and differ in ftpProtocol. A type with an address needs a scheme unless it is WebDAV, because
// add() measures the scheme with strlen().
struct Type {
    const char* name;
    std::int32_t protocolType;
    const char* ftpProtocol;  // value of "SETTING_FTP_PROTOCOL_KEY", or null
    const char* scheme;       // the scheme an address of this type may carry, or null
    bool hasAddress;
    std::vector<Option> options;
};

// Shared by the FTP-family types. A switch that is not given leaves its property out altogether.
// "--hide-dot-files" writes "NO" because the property behind it says whether such files are shown,
// the opposite sense of the flag.
const std::vector<Option> kFtpOptions = {
    {"--domain-suffix", "SMB_DOMAIN_SUFFIX_KEY", Kind::Text},
    {"--user", "SMB_USER_NAME_KEY", Kind::Text},
    {"--active", "SETTING_FTP_MODE_KEY", Kind::Fixed, "SETTING_FTP_ACTIVE"},
    {"--external-ip", "SETTING_FTP_EXTERNAL_IP", Kind::Yes},
    {"--charset", "SETTING_FTP_SERVER_CHARSET", Kind::Number},
    {"--hide-dot-files", "SETTING_FTP_SHOW_HIDDEN_FILES", Kind::Fixed, "NO"},
};

// Takes the list by value, so the key-file option is added to a copy and kFtpOptions stays as it
// is for the other types.
std::vector<Option> withKeyFile(std::vector<Option> options) {
    options.push_back({"--key-file", "SETTING_SFTP_PRIVATE_KEY_FILE_PATH", Kind::Text});
    return options;
}

// Built on the first call and never changed afterwards, so add() may keep a pointer to an element
// for as long as it likes.
const std::vector<Type>& types() {
    static const std::vector<Type> all = {
        {"smb",
         3,
         nullptr,
         "smb",
         true,
         {{"--port", "SMB_SERVER_PORT", Kind::Port},
          {"--path", "SMB_SERVER_ADDITIONAL_PATH_KEY", Kind::Text},
          {"--domain-suffix", "SMB_DOMAIN_SUFFIX_KEY", Kind::Text},
          {"--user", "SMB_USER_NAME_KEY", Kind::Text},
          {"--dfs", "SMB_ENABLE_DFS_SUPPORT", Kind::Yes},
          {"--show-admin-shares", "SMB_SHOW_ADMIN_SHARES", Kind::Yes},
          {"--show-hidden", "SMB_SHOW_HIDDEN_FILES", Kind::Yes}}},
        {"ftp", 7, "SETTING_PROTOCOL_FTP", "ftp", true, kFtpOptions},
        {"ftpes", 7, "SETTING_PROTOCOL_FTPES", "ftp", true, kFtpOptions},
        {"ftpes-if-available", 7, "SETTING_PROTOCOL_FTPES_IF_AVAILABLE", "ftp", true, kFtpOptions},
        {"ftps", 7, "SETTING_PROTOCOL_FTPS", "ftps", true, kFtpOptions},
        {"sftp", 7, "SETTING_PROTOCOL_SFTP", "sftp", true, withKeyFile(kFtpOptions)},
        {"webdav",
         6,
         nullptr,
         nullptr,
         true,
         {{"--user", "SMB_USER_NAME_KEY", Kind::Text},
          {"--allow-untrusted-cert", "DAV_ALLOW_UNTRUST_CERT", Kind::Yes},
          {"--show-hidden", "SMB_SHOW_HIDDEN_FILES", Kind::Yes}}},
        {"local", 0, nullptr, nullptr, false, {}},
    };
    return all;
}

bool startsWithIgnoringCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// UTF-8 without control characters: what a name, an address or an identifier may hold.
bool plainText(const std::string& s) {
    // The loop alone would let any byte from 0x80 up pass, so the encoding is checked first. Tabs
    // and line breaks are refused too, which keeps each printed entry on its own line. An empty
    // string passes; a caller that needs text has to test for that itself.
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    if (!bh::isValidUtf8(std::span<const std::uint8_t>(p, s.size()))) return false;
    for (const unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Reads digits only: a sign, a space or an empty string gives no value. Ten characters are enough
// for the largest limit used here, 4294967295, and the length test bounds the sum before it is
// compared with max. "65536" with max 65535 gives no value. "0" gives 0, which is a value, so a
// caller that does not want zero must reject it.
std::optional<unsigned long> decimal(const std::string& s, unsigned long max) {
    if (s.empty() || s.size() > 10) return std::nullopt;
    unsigned long v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // For "443" v goes 4, 44, 443.
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

class Session {
public:
    // Keeps a reference, so the Io must outlive the Session. run() guarantees this by making the
    // Session a local beside its own io parameter.
    explicit Session(const Io& io) : io_(io) {}
    // Returns the exit code besides printing, so a command can report and leave in one statement:
    // return s.usage(...). failure() works the same way for errors of the store or the settings
    // file.
    int usage(const std::string& message) const {
        std::fprintf(io_.err, "bhstore: %s\n(bhstore --help shows the usage)\n", message.c_str());
        return kUsage;
    }
    int failure(const std::string& message) const {
        std::fprintf(io_.err, "bhstore: %s\n", message.c_str());
        return kStoreFailed;
    }
    // Opens the store; false after telling why.
    bool open() const {
        // Prints the reason itself, so a caller only returns kStoreFailed. Closing is left to the
        // caller, which declares a DbCloser right after success.
        const bh::DbStatus status = bh::DBManager::sharedDBManager().openDB();
        if (status) return true;
        std::fprintf(io_.err, "bhstore: cannot open the store in '%s': %s\n",
                     bh::CommonUtils::getAppFolderPath().c_str(), status.describe().c_str());
        return false;
    }
    const Io& io() const { return io_; }

private:
    const Io& io_;
};

// Closes the shared database on every return path of a command. It is declared only after open()
// has succeeded, so a failed open is not followed by a close.
struct DbCloser {
    ~DbCloser() { bh::DBManager::sharedDBManager().closeDB(); }
};

// Prints what could be read before it looks at the status, so one bad record does not hide the
// others. The exit code still tells a script that the listing is incomplete.
int list(const Session& s) {
    if (!s.open()) return kStoreFailed;
    DbCloser closer;
    bh::DbStatus status;
    const auto infos = bh::ServerInfoService::sharedServerInfoService().allServerInfos(&status);
    std::FILE* out = s.io().out;
    std::fprintf(out, "%zu saved connection%s in %s\n", infos.size(), infos.size() == 1 ? "" : "s",
                 bh::CommonUtils::getAppFolderPath().c_str());
    for (const auto& info : infos) {
        std::fprintf(out, "\n%s  [%s]  %s\n", info->displayName().value_or("").c_str(),
                     protocolName(info->protocolType()).c_str(), info->serverID().c_str());
        // Collects the lines in a map so that they come out sorted by key. Secrets are replaced
        // while the map is filled, so their text is not in it when it is printed.
        std::map<std::string, std::string> shown;
        for (const auto& [key, value] : info->props())
            shown[key] = kSecretKeys.count(key) ? (value.empty() ? "(empty)" : "(set)") : value;
        // Runs after the properties are copied, so "(unreadable)" wins if a key occurs in both.
        for (const auto& key : info->unreadableKeys()) shown[key] = "(unreadable)";
        for (const auto& [key, value] : shown) std::fprintf(out, "    %s = %s\n", key.c_str(), value.c_str());
    }
    // Reached after the connections have been printed; the message goes to the error stream and
    // leaves the listing on the output stream intact.
    if (!status) return s.failure("some connections could not be read: " + status.describe());
    return kOk;
}

// Works in stages: find the type, read the options into props, check the address, settle the
// identifier, ask for the password, then open the store and save. Every usage error returns before
// the store is opened, so a bad command line changes nothing.
int add(const Session& s, const std::vector<std::string>& args) {
    if (args.size() < 2)
        return s.usage("add needs a TYPE (smb, ftp, ftpes, ftpes-if-available, ftps, sftp, webdav, local)");
    const Type* type = nullptr;
    for (const Type& t : types())
        if (args[1] == t.name) type = &t;
    if (!type) return s.usage("unknown connection type '" + args[1] + "'");

    std::optional<std::string> name;
    std::optional<std::string> id;
    std::optional<std::string> address;
    bool askPassword = false;
    ServerInfo::Props props;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as a flag. The argument is taken as it stands, even if it begins with
        // dashes. It gives none when the flag is the last argument.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (flag == "--password") {
            // Protocol 0 is the "local" type.
            if (type->protocolType == 0) return s.usage("a local connection has no password");
            askPassword = true;
            continue;
        }
        // Options common to all types are handled before the type's own table. "--address" counts
        // as one only if the type has an address; for "local" it falls through and is reported as
        // an unknown option.
        if (flag == "--name" || flag == "--id" || flag == "--sort-id" || (flag == "--address" && type->hasAddress)) {
            auto v = value();
            if (!v) return s.usage(flag + " needs a value");
            if (!plainText(*v)) return s.usage(flag + " must be UTF-8 text without control characters");
            if (flag == "--name") name = *v;
            else if (flag == "--id") id = *v;
            else if (flag == "--address") address = *v;
            else props["CONNECTION_SORT_ID"] = *v;
            continue;
        }
        const Option* option = nullptr;
        for (const Option& o : type->options)
            if (flag == o.flag) option = &o;
        if (!option) return s.usage("unknown option '" + flag + "' for " + type->name);
        // Writing by key means that a repeated option replaces its earlier value: "--user a --user
        // b" stores "b".
        switch (option->kind) {
            case Kind::Yes: props[option->key] = "YES"; break;
            case Kind::Fixed: props[option->key] = option->fixed; break;
            case Kind::Text:
            case Kind::Port:
            case Kind::Number: {
                auto v = value();
                if (!v) return s.usage(flag + " needs a value");
                if (!plainText(*v)) return s.usage(flag + " must be UTF-8 text without control characters");
                // decimal() returns 0 for "0" and none for "abc" or "70000"; value_or(0) folds
                // both cases into one refusal.
                if (option->kind == Kind::Port && !decimal(*v, 65535).value_or(0))
                    return s.usage(flag + " must be a port number from 1 to 65535");
                if (option->kind == Kind::Number && !decimal(*v, 0xFFFFFFFFul))
                    return s.usage(flag + " must be a decimal number");
                // The text is stored as typed, not the parsed number, so "0445" keeps its leading
                // zero.
                props[option->key] = *v;
                break;
            }
        }
    }

    if (type->hasAddress) {
        if (!address || address->empty()) return s.usage(std::string(type->name) + " needs --address");
        // WebDAV must be handled first: its scheme in the table is null, and the other branch
        // would pass that null to the comparison. An address without "://" is accepted for the
        // other types.
        if (type->protocolType == 6) {
            if (!startsWithIgnoringCase(*address, "http://") && !startsWithIgnoringCase(*address, "https://"))
                return s.usage("a WebDAV address begins with http:// or https://");
        } else if (const auto sep = address->find("://"); sep != std::string::npos) {
            // The wrappers take the variant from a scheme in the address, so it must agree.
            const std::string scheme = address->substr(0, sep);
            if (!startsWithIgnoringCase(scheme, type->scheme) || scheme.size() != std::strlen(type->scheme))
                return s.usage("the address of " + std::string(type->name) + " may begin with " + type->scheme +
                               "://, not " + scheme + "://");
        }
        props["SMB_SERVER_ADDR_KEY"] = *address;
    }
    if (type->ftpProtocol) props["SETTING_FTP_PROTOCOL_KEY"] = type->ftpProtocol;
    if (!id) id = platform::foundation::generateUUID();
    // Catches an explicit --id "", which plainText() lets through.
    if (id->empty()) return s.usage("--id must not be empty");
    if (id->compare(0, kReservedPrefix.size(), kReservedPrefix) == 0)
        return s.usage("identifiers beginning with " + kReservedPrefix + " are reserved");

    if (askPassword) {
        // Calling an empty std::function would throw, so an Io without a reader counts as no
        // password given. An empty line is different: it is a password of length zero and is
        // accepted.
        auto password = s.io().readPassword ? s.io().readPassword("Password: ") : std::nullopt;
        if (!password) return s.usage("no password was given");
        const auto* p = reinterpret_cast<const std::uint8_t*>(password->data());
        // Only the encoding is checked here. Unlike the other values, a password may contain
        // control characters, so plainText() is not used.
        if (!bh::isValidUtf8(std::span<const std::uint8_t>(p, password->size())))
            return s.usage("the password must be UTF-8 text");
        props[kPasswordKey] = std::move(*password);
    }

    if (!s.open()) return kStoreFailed;
    DbCloser closer;
    auto& store = bh::ServerInfoService::sharedServerInfoService();
    bh::DbStatus status;
    // A hit means the identifier is taken. No hit can mean either that it is free or that the
    // lookup failed, so the status is tested next; without that test a read error would lead on to
    // a save.
    if (store.serverInfoWithServerID(*id, &status)) {
        std::fprintf(s.io().err, "bhstore: a connection with the identifier %s exists already\n", id->c_str());
        return kIdInUse;
    }
    if (!status) return s.failure("cannot read the store: " + status.describe());
    auto info = std::make_shared<ServerInfo>();
    // props is moved from here, so it must not be read below. The name is still optional at this
    // point.
    info->assign({*id, type->protocolType, name, std::move(props), {}});
    status = store.saveServerInfo(info);
    if (!status) return s.failure("cannot save the connection: " + status.describe());
    std::fprintf(s.io().out, "added %s  [%s]  %s\n", name.value_or("Display Name").c_str(),
                 protocolName(type->protocolType).c_str(), id->c_str());
    return kOk;
}

// Looks the connection up before deleting it, so that an unknown identifier gets its own exit code
// and the connection's name can be shown afterwards.
int remove(const Session& s, const std::vector<std::string>& args) {
    if (args.size() != 2) return s.usage("remove needs exactly one identifier");
    const std::string& id = args[1];
    if (id.compare(0, kReservedPrefix.size(), kReservedPrefix) == 0)
        return s.usage("identifiers beginning with " + kReservedPrefix + " are reserved");
    if (!s.open()) return kStoreFailed;
    DbCloser closer;
    auto& store = bh::ServerInfoService::sharedServerInfoService();
    bh::DbStatus status;
    auto info = store.serverInfoWithServerID(id, &status);
    // Comes before the null test, so a store that cannot be read is not reported as a missing
    // connection.
    if (!status) return s.failure("cannot read the store: " + status.describe());
    if (!info) {
        std::fprintf(s.io().err, "bhstore: no connection with the identifier %s\n", id.c_str());
        return kNoSuchConnection;
    }
    status = store.deleteServerInfo(info);
    if (!status) return s.failure("cannot remove the connection: " + status.describe());
    // The object is still held by info after the record is deleted, so its name and type can be
    // printed.
    std::fprintf(s.io().out, "removed %s  [%s]  %s\n", info->displayName().value_or("").c_str(),
                 protocolName(info->protocolType()).c_str(), id.c_str());
    return kOk;
}

// Ignores case: "Yes", "TRUE" and "1" give true. Anything unknown gives none instead of false, so
// a typing error such as "yse" is refused and does not switch a setting off.
std::optional<bool> yesNo(const std::string& v) {
    std::string lower;
    for (const unsigned char c : v) lower += static_cast<char>(std::tolower(c));
    if (lower == "yes" || lower == "true" || lower == "1") return true;
    if (lower == "no" || lower == "false" || lower == "0") return false;
    return std::nullopt;
}

// Picks the kind of the new value from the key and from what is stored now, then writes the file
// through AppPreference. A key that is not stored yet and is not one of the known switches becomes
// text, even if the value looks like a number: a new key with value 5 holds the text "5".
int pref(const Session& s, const std::vector<std::string>& args) {
    using Value = bh::AppPreference::Value;
    if (args.size() != 3) return s.usage("pref needs a KEY and a VALUE");
    const std::string& key = args[1];
    const std::string& text = args[2];
    if (key.empty() || !plainText(key) || !plainText(text))
        return s.usage("KEY and VALUE must be UTF-8 text without control characters");

    auto& prefs = bh::AppPreference::sharedAppPreference();
    const std::string path = prefs.prefFilePath();
    if (path.empty()) return s.failure("no container for the settings");
    std::error_code ec;
    // Never replace a settings file we cannot read with one that has only this key.
    if (std::filesystem::exists(path, ec)) {
        const auto onDisk = platform::foundation::plist::readFile(path);
        if (!onDisk || !onDisk->is<bh::AppPreference::Dictionary>())
            return s.failure("'" + path + "' is no settings file that can be read; left as it is");
    }

    prefs.load();  // what the file holds now, not what this process saw first
    // These keys become booleans even when the file lacks them or holds another kind of value for
    // them.
    static const std::set<std::string> kBooleans = {bh::kPrefEnableNetworkDiscovery, bh::kPrefEnableICloud,
                                                    bh::kPrefEnableICloudBackup, bh::kPrefContinuePlayback};
    const auto current = prefs.valueForKey(key);
    std::optional<Value> value;
    if (kBooleans.count(key) || (current && current->is<bool>())) {
        if (auto b = yesNo(text)) value = Value(*b);
        else return s.usage("\"" + key + "\" takes YES or NO");
    } else if (current && current->is<std::int64_t>()) {
        char* end = nullptr;
        // strtoll() sets errno on overflow but does not clear it on success, so a leftover error
        // would otherwise refuse a good number. "12x" is refused because end stops at the x, and
        // empty text needs its own test because it would read as 0 with no error.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end || errno) return s.usage("\"" + key + "\" takes an integer");
        value = Value(static_cast<std::int64_t>(v));
    } else if (current && current->is<double>()) {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || errno) return s.usage("\"" + key + "\" takes a number");
        value = Value(v);
    } else if (current && !current->is<std::string>()) {
        // Dates, lists and other kinds cannot be typed as one argument, so such a value is not
        // overwritten.
        return s.usage("\"" + key + "\" holds a value that is no text, number or boolean; left as it is");
    } else {
        value = Value(text);
    }
    // Changes the value in memory; the file changes only with save().
    prefs.setValue(std::move(value), key);
    if (!prefs.save()) return s.failure("cannot write '" + path + "'");
    std::fprintf(s.io().out, "%s = %s\n", key.c_str(), text.c_str());
    return kOk;
}

// Echo back on, also when an interrupt ends the prompt.
struct termios gSavedTerminal;
// Tells the signal handler whether gSavedTerminal has to be put back. A volatile sig_atomic_t is a
// type that a handler may share with the code it interrupts.
volatile std::sig_atomic_t gEchoOff = 0;

// Puts the echo back, then lets the signal end the process in the usual way. With the default
// action restored, the raised signal takes effect once the handler returns, so the parent process
// sees a death by that signal and not a normal exit.
void restoreTerminal(int sig) {
    if (gEchoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

// Turns echo off only when standard input is a terminal; for a pipe or a file it just reads one
// line. Gives none at end of input or on a read error, and an empty string for an empty line.
std::optional<std::string> readPassword(const std::string& prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    struct sigaction oldInt {}, oldTerm {}, oldHup {}, oldQuit {};
    if (terminal) {
        // Must come before the handlers are installed, since they restore from this copy.
        if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return std::nullopt;
        struct sigaction sa {};
        sa.sa_handler = restoreTerminal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt);
        sigaction(SIGTERM, &sa, &oldTerm);
        sigaction(SIGHUP, &sa, &oldHup);
        sigaction(SIGQUIT, &sa, &oldQuit);
        struct termios quiet = gSavedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        // Line mode makes the terminal deliver the input at Return and keeps its editing keys
        // working. ECHONL is cleared as well because in this mode it would echo the line break
        // even with ECHO off.
        quiet.c_lflag |= ICANON;
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        // Set before the terminal changes, not after: a signal between the two steps would
        // otherwise leave the echo off. Restoring settings that have not changed yet does no harm.
        gEchoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            gEchoOff = 0;
            return std::nullopt;
        }
    }
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = ::getline(&line, &capacity, stdin);
    if (terminal) {
        // Undone in this order so that the handler stays in place until the terminal is restored.
        // A signal before the flag is cleared only restores it a second time.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
        gEchoOff = 0;
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        std::fputc('\n', stderr);  // the Return typed was not echoed
    }
    std::optional<std::string> password;
    if (n >= 0) {
        std::size_t len = static_cast<std::size_t>(n);
        // Drops one line ending, either "\n" or "\r\n": "secret\r\n" has 8 bytes and leaves 6.
        // Spaces are kept, as they may belong to the password.
        if (len > 0 && line[len - 1] == '\n') --len;
        if (len > 0 && line[len - 1] == '\r') --len;
        password.emplace(line, len);
    }
    if (line) {
        // Overwrites the buffer before it is freed. A plain memset() here could be removed by the
        // optimizer because nothing reads the memory afterwards. getline() may allocate even when
        // it fails, so this runs whatever n is.
        explicit_bzero(line, capacity);
        std::free(line);
    }
    return password;
}

int run(const std::vector<std::string>& args, const Io& io) {
    const Session s(io);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kHelpText, io.out);
        return kOk;
    }
    // No arguments at all means list, so args[0] may be read only after the empty test.
    if (args.empty() || args[0] == "list") {
        if (args.size() > 1) return s.usage("list takes no arguments");
        return list(s);
    }
    if (args[0] == "add") return add(s, args);
    if (args[0] == "remove") return remove(s, args);
    if (args[0] == "pref") return pref(s, args);
    return s.usage("unknown command '" + args[0] + "'");
}

}  // namespace bhstore
