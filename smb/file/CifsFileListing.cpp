// Listing of the network, a workgroup, a server (its shares) or a folder below a share.
#include <exception>
#include <unordered_set>

#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/cls/System.hpp"
#include "rpc/netdfs/MsrpcDfsRootEnum.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "smb/cmd/CifsCmdFindClose2.hpp"
#include "smb/cmd/CifsShareInfo.hpp"
#include "smb/cmd/NetServerEnum2.hpp"
#include "smb/cmd/NetShareEnum.hpp"
#include "smb/cmd/Trans2FindFirst2.hpp"
#include "smb/cmd/Trans2FindFirst2Response.hpp"
#include "smb/cmd/Trans2FindNext2.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/dfs/Dfs.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsFileFilter.hpp"
#include "smb/file/RpcCall.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/url/MalformedURLException.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"

namespace rivorido {

namespace {

const std::shared_ptr<util::LogStream>& log() {
    static const std::shared_ptr<util::LogStream> instance = util::LogStream::getInstance();
    return instance;
}

struct ShareHash {
    std::size_t operator()(const CifsShareInfo& s) const { return s.hashCode(); }
};

// A name that would change the child's path (a separator, a cut) is not a child.
bool unsafeName(const std::string& name) { return name.find_first_of(std::string("/\\\0", 3)) != std::string::npos; }

}  // namespace

bool DosFileFilter::accept(CifsFile& file) { return (file.getAttributes() & attributes) != 0; }

CifsFile::CifsFile(CifsFile& parent, const std::string& name, int typeValue, int attrs, std::int64_t ctime,
                   std::int64_t mtime, std::int64_t len)
    : URLConnection(parent.isWorkgroup0()
                        ? parse("smb://" + name + "/")
                        : brivex::net::URL(&parent.url, (attrs & ATTR_DIRECTORY) != 0 ? name + "/" : name, SMB_HANDLER())) {
    init(parent.auth);
    if (parent.share) {
        tree = parent.tree;
        dfsReferral = parent.dfsReferral;
        const std::string base = *parent.unc == "\\" ? std::string() : *parent.unc;
        std::string n = name;
        if (!n.empty() && n.back() == '/') n.pop_back();
        unc = base + "\\" + n;
        // From the parent, not the URL: a name may hold what a URL reads as a query ("?").
        canon = parent.canon + n + ((attrs & ATTR_DIRECTORY) != 0 ? "/" : "");
    } else {
        unc = "\\";
    }
    type = typeValue;
    attributes = attrs;
    createTime_ = ctime;
    lastModified_ = mtime;
    size = len;
    isExists = true;
    attrExpiration = sizeExpiration = cls::System::currentTimeMillis() + attrExpirationPeriod();
}

std::vector<std::string> CifsFile::list() {
    std::vector<std::string> names;
    doEnum(nullptr, &names, "*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, nullptr, nullptr);
    return names;
}

std::vector<std::string> CifsFile::list(CifsFilenameFilter& filter) {
    std::vector<std::string> names;
    doEnum(nullptr, &names, "*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &filter, nullptr);
    return names;
}

CifsFile::Files CifsFile::listFiles() { return listFiles("*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, nullptr, nullptr); }

CifsFile::Files CifsFile::listFiles(const std::string& wildcard) {
    return listFiles(wildcard, ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, nullptr, nullptr);
}

CifsFile::Files CifsFile::listFiles(CifsFilenameFilter& filter) {
    return listFiles("*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &filter, nullptr);
}

CifsFile::Files CifsFile::listFiles(CifsFileFilter& filter) {
    return listFiles("*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, nullptr, &filter);
}

CifsFile::Files CifsFile::listFiles(const std::string& wildcard, int searchAttributes, CifsFilenameFilter* fnf,
                                    CifsFileFilter* ff) {
    Files files;
    doEnum(&files, nullptr, wildcard, searchAttributes, fnf, ff);
    return files;
}

void CifsFile::doEnum(Files* files, std::vector<std::string>* names, std::string wildcard, int searchAttributes,
                      CifsFilenameFilter* fnf, CifsFileFilter* ff) {
    if (auto* dos = dynamic_cast<DosFileFilter*>(ff)) {
        if (dos->wildcard) wildcard = *dos->wildcard;
        searchAttributes = dos->attributes;
    }
    try {
        if (url.getHost().empty() || getType() == TYPE_WORKGROUP) {
            doNetServerEnum(files, names, fnf, ff);
        } else if (!getShare()) {
            doShareEnum(files, names, fnf, ff);
        } else {
            doFindFirstNext(files, names, wildcard, searchAttributes, fnf, ff);
        }
    } catch (const brivex::net::UnknownHostException& uhe) {
        throw CifsException(url.toString(), uhe.clone());
    } catch (const brivex::net::MalformedURLException& mue) {
        throw CifsException(url.toString(), mue.clone());
    }
}

void CifsFile::addEntry(Files* files, std::vector<std::string>* names, CifsFilenameFilter* fnf, CifsFileFilter* ff,
                        const std::string& name, int typeValue, int attrs, std::int64_t ctime, std::int64_t mtime,
                        std::int64_t len) {
    if (unsafeName(name)) {
        log()->log(1, [&] { return "listing " + url.toString() + ": entry name with a separator skipped"; });
        return;
    }
    if (fnf != nullptr && !fnf->accept(*this, name)) return;
    if (name.empty()) return;
    if (files == nullptr && ff == nullptr) {
        names->push_back(name);
        return;
    }
    auto child = std::make_shared<CifsFile>(*this, name, typeValue, attrs, ctime, mtime, len);
    if (ff != nullptr && !ff->accept(*child)) return;
    if (files != nullptr) {
        files->push_back(std::move(child));
    } else {
        names->push_back(name);
    }
}

void CifsFile::doFindFirstNext(Files* files, std::vector<std::string>* names, const std::string& wildcard,
                               int searchAttributes, CifsFilenameFilter* fnf, CifsFileFilter* ff) {
    const std::string& path = url.getPath();
    if (path.empty() || path.back() != '/') throw CifsException(url.toString() + " directory must end with '/'");
    const std::string searchPath = getUncPath0();
    Trans2FindFirst2 first(searchPath, wildcard, searchAttributes);
    Trans2FindFirst2Response response;
    log()->log(3, [&] { return "doFindFirstNext: " + first.path.value_or(""); });
    send(first, &response);
    const int sid = response.sid;
    Trans2FindNext2 next(sid, response.resumeKey, response.lastName);
    response.subCommand = CifsCmdTransaction::TRANS2_FIND_NEXT2;
    std::optional<std::string> previousLast;
    try {
        for (;;) {
            for (int i = 0; i < response.numEntries && i < static_cast<int>(response.results.size()); ++i) {
                const FileEntry& e = *response.results[static_cast<std::size_t>(i)];
                const std::string name = e.getName();
                if (name.size() < 3 && (name == "." || name == "..")) continue;
                addEntry(files, names, fnf, ff, name, TYPE_FILESYSTEM, e.getAttributes(), e.createTime(),
                         e.lastModified(), e.length());
            }
            if (response.numEntries == 0 || response.isEndOfSearch) break;
            // A server that answers the same last name again would keep the search going for ever.
            if (previousLast && *previousLast == response.lastName) break;
            previousLast = response.lastName;
            next.reset(response.resumeKey, response.lastName);
            response.reset();
            send(next, &response);
        }
    } catch (...) {
        try {
            CifsCmdFindClose2 close(sid);
            send(close, &blankResponse());
        } catch (const CifsException& se) {
            if (util::LogStream::enabled(4)) log()->print(se.stackTrace());
        }
        throw;
    }
    try {
        CifsCmdFindClose2 close(sid);
        send(close, &blankResponse());
    } catch (const CifsException& se) {
        if (util::LogStream::enabled(4)) log()->print(se.stackTrace());
    }
}

void CifsFile::doShareEnum(Files* files, std::vector<std::string>* names, CifsFilenameFilter* fnf,
                           CifsFileFilter* ff) {
    const std::string& path = url.getPath();
    if (path.empty() || path.back() != '/') throw CifsException(url.toString() + " directory must end with '/'");
    if (getType() != TYPE_SERVER)
        throw CifsException("The requested list operations is invalid: " + url.toString());

    // Insertion order kept beside the set: the first record of a name wins.
    std::unordered_set<CifsShareInfo, ShareHash> seen;
    std::vector<CifsShareInfo> shares;
    const auto add = [&](const CifsShareInfo& s) {
        if (seen.insert(s).second) shares.push_back(s);
    };

    if (enableDFS && dfs().isTrustedDomain(*this, getServer().value_or(""), auth)) {
        try {
            const UniAddress a = getFirstAddress();
            rpc::MsrpcDfsRootEnum rpc(getServer().value_or(""));
            rpcCall("ncacn_np:" + a.getHostAddress() + "[\\PIPE\\netdfs]", auth, port, rpc);
            if (rpc.retval != 0) throw CifsException(rpc.retval, true);
            for (const auto& s : rpc.getEntries()) add(s);
        } catch (const cls::io::IOException& ioe) {
            if (util::LogStream::enabled(4)) log()->print(ioe.stackTrace());
        }
    }

    // Rethrown as it was caught: an authentication failure must stay one for the callers.
    std::exception_ptr last;
    std::optional<UniAddress> addr = getFirstAddress();
    while (addr) {
        try {
            doConnect();
            std::vector<CifsShareInfo> got;
            try {
                rpc::MsrpcShareEnum rpc(url.getHost());
                rpcCall("ncacn_np:" + addr->getHostAddress() + "[\\PIPE\\srvsvc]", auth, port, rpc);
                if (rpc.retval != 0) throw CifsException(rpc.retval, true);
                for (const auto& s : rpc.getEntries()) got.push_back(s);
            } catch (const cls::io::IOException& ioe) {
                if (util::LogStream::enabled(3)) log()->print(ioe.stackTrace());
                got.clear();
                NetShareEnum request;
                NetShareEnumResponse response;
                send(request, &response);
                if (response.status != 0) throw CifsException(response.status, true);
                got = response.shares;
            }
            referenceIP = addr->getHostAddress();
            for (const auto& s : got) add(s);
            break;
        } catch (const CifsException& se) {
            if (util::LogStream::enabled(3)) log()->print(se.stackTrace());
            last = std::current_exception();
        } catch (const cls::io::IOException& ioe) {
            if (util::LogStream::enabled(3)) log()->print(ioe.stackTrace());
            last = std::make_exception_ptr(CifsException(url.toString(), ioe.clone()));
        }
        addr = getNextAddress();
        tree.reset();
    }
    if (last && shares.empty()) std::rethrow_exception(last);
    for (const auto& s : shares)
        addEntry(files, names, fnf, ff, s.getName(), s.getType(), s.getAttributes(), 0, 0, 0);
}

void CifsFile::doNetServerEnum(Files* files, std::vector<std::string>* names, CifsFilenameFilter* fnf,
                               CifsFileFilter* ff) {
    const int kind = url.getHost().empty() ? 0 : getType();
    std::string domain;
    std::uint32_t types;
    if (kind == 0) {
        connect0();
        domain = tree->getSession()->transport()->server().oemDomainName;
        types = NetServerEnum2::SV_TYPE_DOMAIN_ENUM;
    } else if (kind == TYPE_WORKGROUP) {
        domain = url.getHost();
        types = NetServerEnum2::SV_TYPE_ALL;
    } else {
        throw CifsException("The requested list operations is invalid: " + url.toString());
    }
    const auto servers =
        enumerateServers(domain, types, getType() == TYPE_WORKGROUP,
                         [&](NetServerEnum2& request, NetServerEnum2Response& response) { send(request, &response); });
    for (const auto& s : servers)
        addEntry(files, names, fnf, ff, s.getName(), s.getType(), s.getAttributes(), 0, 0, 0);
}

}  // namespace rivorido
