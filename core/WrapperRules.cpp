/*
 * Turns saved connection settings into root folder records, takes share addresses apart and joins
 * them, and derives local file names for cloud items. The SMB root is put together from the
 * address helpers, which first bring their input to one slash form through `withSlashes`; the FTP
 * root does its own prefix handling. Nothing is kept between calls: each root is a newly made
 * record, and the connection settings are only read. `genFileNameWithMetadata` is the exception to
 * plain input and output, since it can write to the record it is given.
 */
#include "core/WrapperRules.hpp"

#include "core/CommonUtils.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"

#include <array>
#include <cctype>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace bh {

namespace {

constexpr std::array<std::string_view, 3> kSmbSchemes = {"smb://", "sftp://", "ftps://"};

std::string withSlashes(std::string_view path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '\\') {
            c = '/';
        }
    }
    const auto scheme = p.find("://");
    if (scheme != std::string::npos) {
        p.erase(0, scheme + 3);
    }
    return p;
}

// Folds a stored empty string into "no value", so that `value_or` moves on to its fallback.
std::optional<std::string> nonEmptyValue(const ServerInfo& info, const std::string& key) {
    auto v = info.valueForKey(key);
    if (v && v->empty()) {
        return std::nullopt;
    }
    return v;
}

BHMetadataPtr folder(std::string name, std::string path) {
    auto m = std::make_shared<BHMetadata>();
    m->isDir = true;
    m->name = std::move(name);
    m->path = std::move(path);
    return m;
}

// Without white space (not line breaks) at both ends.
std::string trimBlanks(std::string_view s) {
    // Works on code points, not bytes: blanks such as the no-break space take several bytes in
    // UTF-8, and `moveIndex32` keeps surrogate pairs whole.
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    int32_t begin = 0;
    int32_t end = u.length();
    while (begin < end && u_isblank(u.char32At(begin))) {
        begin = u.moveIndex32(begin, 1);
    }
    while (end > begin) {
        const int32_t prev = u.moveIndex32(end, -1);
        if (!u_isblank(u.char32At(prev))) {
            break;
        }
        end = prev;
    }
    std::string out;
    u.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

bool startsWithAsciiIgnoreCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // `std::tolower` is undefined for negative values other than EOF, which a plain `char` can
        // hold for non-ASCII bytes.
        const auto a = static_cast<unsigned char>(s[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string WrapperRules::pureAddressFromFullPath(std::string_view path) {
    const std::string p = withSlashes(path);
    return p.substr(0, p.find('/'));
}

std::string WrapperRules::purePathFromFullPath(std::string_view path) {
    const std::string p = withSlashes(path);
    const auto slash = p.find('/');
    return slash == std::string::npos ? std::string("/") : p.substr(slash);
}

std::string WrapperRules::stringByDeletingSMBProtocol(std::string_view text) {
    for (const auto scheme : kSmbSchemes) {
        if (text.starts_with(scheme)) {
            return std::string(text.substr(scheme.size()));
        }
    }
    const auto slashes = text.find("//");
    if (slashes != std::string_view::npos && slashes + 2 < text.size()) {
        return std::string(text.substr(slashes + 2));
    }
    return std::string(text);
}

std::string WrapperRules::stringByAppendingPathComponentForSMB(std::string_view base, std::string_view component) {
    const std::string tail = stringByDeletingSMBProtocol(component);
    for (const auto scheme : kSmbSchemes) {
        if (base.starts_with(scheme)) {
            // Only the part after the scheme goes through the join, so the "//" of the scheme is
            // not treated as path separators.
            return std::string(scheme) + StringUtils::stringByAppendingPathComponent(base.substr(scheme.size()), tail);
        }
    }
    return StringUtils::stringByAppendingPathComponent(base, tail);
}

BHMetadataPtr WrapperRules::smbRootFolderWithServerInfo(const ServerInfo& info) {
    // An empty cached address is no address: it would make the root "smb://".
    std::string address = nonEmptyValue(info, "SMB_SERVER_IP_CACHE_ADDR_KEY")
                              .value_or(info.valueForKey("SMB_SERVER_ADDR_KEY").value_or(""));
    if (const auto extra = nonEmptyValue(info, "SMB_SERVER_ADDITIONAL_PATH_KEY")) {
        address = StringUtils::stringByAppendingPathComponentDirectly(address, *extra);
    }

    const std::string host = pureAddressFromFullPath(address);
    // A numeric host takes no domain suffix, and its record is named "/" whatever path follows.
    if (CommonUtils::isIpAddress(host)) {
        const auto scheme = address.find("://");
        return folder("/", "smb://" + (scheme == std::string::npos ? address : address.substr(scheme + 3)));
    }

    const std::string path = purePathFromFullPath(address);
    const std::string suffix = info.valueForKey("SMB_DOMAIN_SUFFIX_KEY").value_or("");
    const std::string fullHost = suffix.empty() ? host : host + "." + suffix;
    return folder(StringUtils::lastPathComponent(path), "smb://" + fullHost + path);
}

BHMetadataPtr WrapperRules::ftpRootFolderWithServerInfo(const ServerInfo& info) {
    std::string address = StringUtils::trim(info.valueForKey("SMB_SERVER_ADDR_KEY").value_or(""));
    int variant = info.ftpProtocol();  // 0 FTP (and FTPES), 1 SFTP, 2 FTPS
    static constexpr std::array<std::pair<std::string_view, int>, 3> kPrefixes = {
        {{"ftp://", 0}, {"sftp://", 1}, {"ftps://", 2}}};
    for (const auto& [prefix, kind] : kPrefixes) {
        if (startsWithAsciiIgnoreCase(address, prefix)) {
            address.erase(0, prefix.size());
            variant = kind;
            break;
        }
    }
    // Must come before the suffix is added, which would otherwise land behind the slash; the final
    // "/" is put back below.
    if (address.ends_with('/')) {
        address.pop_back();
    }
    const char* scheme = variant == 1 ? "sftp" : variant == 2 ? "ftps" : "ftp";
    const std::string suffix = info.valueForKey("SMB_DOMAIN_SUFFIX_KEY").value_or("");
    const std::string host = suffix.empty() ? address : address + "." + suffix;

    auto m = folder("/", std::string(scheme) + "://" + host + "/");
    m->protocolType = 7;
    return m;
}

BHMetadataPtr WrapperRules::webDavRootFolderWithServerInfo(const ServerInfo&) { return folder("/", "/"); }

BHMetadataPtr WrapperRules::dropboxRootFolder() { return folder("/", "/"); }

BHMetadataPtr WrapperRules::googleDocsRootFolder() {
    auto m = folder("My Drive", "root");
    m->identifier = "root";
    return m;
}

BHMetadataPtr WrapperRules::skydriveRootFolder() {
    auto m = folder("OneDrive", "root");
    m->identifier = "root";
    return m;
}

BHMetadataPtr WrapperRules::boxRootFolder() {
    auto m = folder("Box", "0");
    m->identifier = "0";
    return m;
}

// "Report" with fileExtension "gdoc" becomes "Report.gdoc", while "a/b.txt" becomes "a b.txt".
std::string WrapperRules::genFileNameWithMetadata(BHMetadata& metadata) {
    std::string fileName = metadata.name;
    if (trimBlanks(StringUtils::pathExtension(metadata.name)).empty()) {
        if (metadata.isDir) {
            // Set before the append below, which reads it.
            metadata.fileExtension = "TRANSMISSION_FILE_FORMAT_FOLDER";
        }
        fileName += "." + metadata.fileExtension;
    }
    // Runs after the append so that separators in the extension are replaced as well; one left in
    // would split the name into a folder and a file.
    for (char& c : fileName) {
        if (c == '/' || c == '\\') {
            c = ' ';
        }
    }
    return fileName;
}

}  // namespace bh
