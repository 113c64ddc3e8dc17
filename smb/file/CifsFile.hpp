#pragma once
// "smb://" URL object: the network, a workgroup, a server, a share, a folder or a file below a
// share, or a named pipe. It parses and canonicalises its URL at construction (no I/O except a
// workgroup test of a parent file) and connects on demand through the engine's pooled
// transports, sessions and trees. Attributes, times, existence and size are cached for
// "rivorido.smb.client.attrExpirationPeriod" ms.
//
// Not thread-safe: one thread uses one CifsFile at a time. Files live in std::shared_ptr when
// streams are made from them (getInputStream/getOutputStream).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smb/conn/Pending.hpp"
#include "smb/conn/UniAddress.hpp"
#include "smb/dfs/DfsReferral.hpp"
#include "smb/file/Info.hpp"
#include "smb/url/URLConnection.hpp"
#include "smb/url/URLStreamHandler.hpp"
#include "smb/wire/SmbConstants.hpp"

// The open flags below share their names with the POSIX macros.
#pragma push_macro("O_RDONLY")
#pragma push_macro("O_WRONLY")
#pragma push_macro("O_RDWR")
#pragma push_macro("O_APPEND")
#pragma push_macro("O_CREAT")
#pragma push_macro("O_EXCL")
#pragma push_macro("O_TRUNC")
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR
#undef O_APPEND
#undef O_CREAT
#undef O_EXCL
#undef O_TRUNC

namespace rivorido {

class ACE;
class CifsComBlankResponse;
class CifsFileFilter;
class CifsFilenameFilter;
class CifsTree;
class Dfs;
class NtlmPasswordAuthentication;
class ServerMessageBlock;

// The "smb" stream handler: default port 445, a fragment is part of the path.
class Handler : public brivex::net::URLStreamHandler {
public:
    int getDefaultPort() const { return 445; }
    std::shared_ptr<brivex::net::URLConnection> openConnectionForSmb(const brivex::net::URL& u);
    // Not supported: cls::RuntimeException without a message.
    std::shared_ptr<brivex::net::URLConnection> openConnection(const brivex::net::URL& u) override;

protected:
    void parseURL(brivex::net::URL& u, std::string spec, int start, int limit) override;
};

class CifsFile : public brivex::net::URLConnection, public CifsCmdConstants, public std::enable_shared_from_this<CifsFile> {
public:
    using Auth = std::shared_ptr<NtlmPasswordAuthentication>;

    static constexpr int O_RDONLY = 0x01;
    static constexpr int O_WRONLY = 0x02;
    static constexpr int O_RDWR = 0x03;
    static constexpr int O_APPEND = 0x04;
    static constexpr int O_CREAT = 0x10;
    static constexpr int O_EXCL = 0x20;
    static constexpr int O_TRUNC = 0x40;

    static constexpr int FILE_NO_SHARE = 0x00;
    static constexpr int FILE_SHARE_READ = 0x01;
    static constexpr int FILE_SHARE_WRITE = 0x02;
    static constexpr int FILE_SHARE_DELETE = 0x04;

    // The attribute bits (ATTR_READONLY ... ATTR_COMPRESSED) come with CifsCmdConstants.
    static constexpr int ATTR_GET_MASK = 0x7FFF;
    static constexpr int ATTR_SET_MASK = 0x30A7;

    static constexpr std::int64_t DEFAULT_ATTR_EXPIRATION_PERIOD = 5000L * 10;

    static constexpr int TYPE_FILESYSTEM = 0x01;
    static constexpr int TYPE_WORKGROUP = 0x02;
    static constexpr int TYPE_SERVER = 0x04;
    static constexpr int TYPE_SHARE = 0x08;
    static constexpr int TYPE_NAMED_PIPE = 0x10;
    static constexpr int TYPE_PRINTER = 0x20;
    static constexpr int TYPE_COMM = 0x40;

    // ---- construction (brivex::net::MalformedURLException for a bad URL text)

    explicit CifsFile(std::string_view url);
    // "smb://" + name for a workgroup context, else name resolved against the context's URL;
    // the context's credentials. May throw UnknownHostException from the workgroup test.
    CifsFile(CifsFile& context, std::string_view name);
    CifsFile(std::string_view context, std::string_view name);
    CifsFile(std::string_view url, Auth auth);
    // The form the extensions use. cls::RuntimeException "Illegal shareAccess parameter" for a
    // share access outside 0..7.
    CifsFile(std::string_view url, Auth auth, int shareAccess, int port, bool enableDFS);
    CifsFile(std::string_view context, std::string_view name, Auth auth, int shareAccess);
    CifsFile(CifsFile& context, std::string_view name, int shareAccess);
    explicit CifsFile(const brivex::net::URL& url);
    // Credentials from the user info when auth is null.
    CifsFile(const brivex::net::URL& url, Auth auth);
    ~CifsFile() override;

    CifsFile(const CifsFile&) = delete;
    CifsFile& operator=(const CifsFile&) = delete;

    // ---- names and paths (no I/O)

    std::string getUncPath0();
    std::optional<std::string> getShare();
    std::optional<std::string> getServer() const;
    std::optional<std::string> getServerWithDfs() const;
    std::string getName();
    std::string getParent();
    std::string getCanonicalPath();
    std::string getUncPath();
    // The text form of the URL; it never carries a password.
    std::string getPath() const;
    std::string toString() const;
    [[deprecated]] const brivex::net::URL& toURL() const { return url; }
    const Auth& getPrincipal() const noexcept { return auth; }
    const brivex::net::URL& getURL() const noexcept { return url; }

    // Kind of resource; may connect (share) or resolve the host.
    virtual int getType();
    bool isWorkgroup0();

    std::size_t hashCode();
    bool equals(CifsFile& other);
    static bool pathNamesPossiblyEqual(std::string_view path1, std::string_view path2);

    // The value of `key` in a URL query ("a=1&b=2"), compared ignoring case.
    static std::optional<std::string> queryLookup(std::string_view query, std::string_view key);

    // ---- time-outs and process-wide state

    static int getResponseTimeout() { return responseTimeout_.load(std::memory_order_relaxed); }
    static void setResponseTimeout(int ms) { responseTimeout_.store(ms, std::memory_order_relaxed); }
    static int getConnectionTimeout() { return connectionTimeout_.load(std::memory_order_relaxed); }
    static void setConnectionTimeout(int ms) { connectionTimeout_.store(ms, std::memory_order_relaxed); }
    // "rivorido.smb.client.attrExpirationPeriod" (50000 ms), read once.
    static std::int64_t attrExpirationPeriod();
    // The process-wide DFS referral cache, which the engine fills too.
    static Dfs& dfs();
    static const std::shared_ptr<Handler>& SMB_HANDLER();

    // ---- addresses and connection

    UniAddress getAddress();
    UniAddress getFirstAddress();
    std::optional<UniAddress> getNextAddress();
    bool hasNextAddress() const;

    void connect() override;
    // connect() with a host that does not resolve, or a failure other than a CifsException,
    // made CifsException "Failed to connect to server" (cause kept).
    void connect0();
    bool isConnected() const;

    // The single request path: DFS applied, retried after a referral (at most 8 in a row), no
    // response means the request is sent without awaiting an answer.
    void send(ServerMessageBlock& request, ServerMessageBlock* response);
    // The first half of send for a request kept in flight (see Pending.hpp): DFS applied, then
    // sent on `tree`; the caller awaits the handle on the tree that was current then. A
    // referral surfaces at that await, and the caller falls back to send.
    util::Pending submit(ServerMessageBlock& request, ServerMessageBlock& response);
    // Applies the DFS referral that covers the file, if any; whether one was applied.
    bool resolveDfs(ServerMessageBlock* request);
    // Consecutive referrals one request may follow.
    static constexpr int MAX_DFS_REFERRALS = 8;

    // ---- open file id

    int open0(int flags, int access, int attrs, int options);
    void open(int flags, int access, int attrs, int options);
    bool isOpen() const;
    void close(int f, std::int64_t lastWriteTime);
    void close(std::int64_t lastWriteTime);
    void close();

    // ---- queries (CifsException)

    std::unique_ptr<Info> queryPath(const std::string& path, int infoLevel);
    bool exists();
    bool canRead();
    bool canWrite();
    bool isDirectory();
    bool isFile();
    bool isHidden();
    int getAttributes();
    std::int64_t createTime();
    std::int64_t lastModified();
    std::int64_t length();
    std::int64_t getDiskFreeSpace();
    std::int64_t queryFSInformation(int level);
    std::optional<std::string> getDfsPath();

    // ---- URLConnection

    // Low 32 bits of length() as a signed value; 0 when it fails.
    int getContentLength() override;
    std::int64_t getDate() override;
    std::int64_t getLastModified() override;
    std::shared_ptr<cls::io::InputStream> getInputStream() override;
    std::shared_ptr<cls::io::OutputStream> getOutputStream() override;

    // A pipe (overridden by the named-pipe class): its open asks for the extended answer.
    virtual bool isNamedPipe() const { return false; }

    // ---- listing (CifsFileListing.cpp; CifsException)

    using Files = std::vector<std::shared_ptr<CifsFile>>;
    // Wildcard "*", search attributes 0x16 (directory, hidden, system) unless a DosFileFilter
    // gives its own. Children carry the listed attributes, times and size in their caches.
    std::vector<std::string> list();
    std::vector<std::string> list(CifsFilenameFilter& filter);
    Files listFiles();
    Files listFiles(const std::string& wildcard);
    Files listFiles(CifsFilenameFilter& filter);
    Files listFiles(CifsFileFilter& filter);
    Files listFiles(const std::string& wildcard, int searchAttributes, CifsFilenameFilter* fnf, CifsFileFilter* ff);

    // A listed child: the parent's credentials and (below a share) tree and referral.
    CifsFile(CifsFile& parent, const std::string& name, int type, int attrs, std::int64_t createTime,
             std::int64_t lastModified, std::int64_t size);

    // ---- changes and security (CifsFileChanges.cpp; CifsException)

    void mkdir();
    void mkdirs();
    void createNewFile();
    // A folder goes with everything in it; a reparse point (a link) is removed, not entered.
    void remove();
    // Within one share of one server.
    void renameTo(CifsFile& dest);
    // Whether the server offers the NT pass-through information levels (CAP_INFOLEVEL_PASSTHRU
    // with NT SMBs in its negotiate answer), the road of renameOpen. Connects.
    bool canRenameOpen();
    // The replace for servers without it: this (closed) file takes dest's name with the old
    // command, dest's old file going to `aside` first, both renames in flight together (DFS on:
    // one after the other). True when dest existed, its file now under `aside` for the caller to
    // remove; a failure (thrown) puts it back. All three within one share of one server.
    bool renameReplacing(CifsFile& dest, CifsFile& aside);
    // Renames the open file (its open asked for DELETE access) to `newName` in its own folder in
    // one step on the server, replacing a file of that name when `replaceIfExists`. The open
    // stays valid; this object keeps its old URL, and both caches are expired.
    void renameOpen(const std::string& newName, bool replaceIfExists);
    void setPathInformation(int attrs, std::int64_t ctime, std::int64_t mtime);
    void setCreateTime(std::int64_t time);
    void setLastModified(std::int64_t time);
    void setAttributes(int attrs);
    void setReadOnly();
    void setReadWrite();
    std::vector<ACE> getSecurity(bool resolveSids = false);
    std::vector<ACE> getShareSecurity(bool resolveSids);

    // ---- fields

    std::string nativeOs;
    std::string nativeLanMan;
    std::string primaryDomain;
    std::string referenceIP;
    int port = 0;
    bool enableDFS = false;

    // The file id while open, the tree the requests go through, the cached kind.
    int fid = 0;
    int type = 0;
    std::shared_ptr<CifsTree> tree;
    // The end of file the last open answered; -1 when the answer gives none.
    std::int64_t openLength = -1;
    Auth auth;
    std::optional<std::string> unc;
    std::optional<DfsReferral> dfsReferral;

protected:
    // The base of every constructor.
    void init(Auth a);
    void checkShareAccess(int value) const;
    void doConnect();
    CifsComBlankResponse& blankResponse();

    std::string canon;
    std::optional<std::string> share;
    bool canonDone_ = false;

    std::int64_t createTime_ = 0;
    std::int64_t lastModified_ = 0;
    int attributes = 0;
    std::int64_t attrExpiration = 0;
    std::int64_t size = 0;
    std::int64_t sizeExpiration = 0;
    bool isExists = false;
    int shareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    bool opened = false;
    int tree_num = 0;
    std::vector<UniAddress> addresses;
    int addressIndex = 0;

private:
    friend class CifsRandomAccessFile;

    // Listing internals (CifsFileListing.cpp).
    void doEnum(Files* files, std::vector<std::string>* names, std::string wildcard, int searchAttributes,
                CifsFilenameFilter* fnf, CifsFileFilter* ff);
    void doFindFirstNext(Files* files, std::vector<std::string>* names, const std::string& wildcard,
                         int searchAttributes, CifsFilenameFilter* fnf, CifsFileFilter* ff);
    void doShareEnum(Files* files, std::vector<std::string>* names, CifsFilenameFilter* fnf, CifsFileFilter* ff);
    void doNetServerEnum(Files* files, std::vector<std::string>* names, CifsFilenameFilter* fnf, CifsFileFilter* ff);
    // The common steps for one entry: name filter, child, file filter, add.
    void addEntry(Files* files, std::vector<std::string>* names, CifsFilenameFilter* fnf, CifsFileFilter* ff,
                  const std::string& name, int type, int attrs, std::int64_t ctime, std::int64_t mtime,
                  std::int64_t len);
    void removePath(const std::string& path);
    void processAces(std::vector<ACE>& aces, bool resolveSids);

    static brivex::net::URL parse(std::string_view spec);
    static brivex::net::URL resolveAgainst(CifsFile& context, std::string_view name);

    std::unique_ptr<CifsComBlankResponse> blank_resp;

    static std::atomic<int> responseTimeout_;
    static std::atomic<int> connectionTimeout_;
};

}  // namespace rivorido

#pragma pop_macro("O_TRUNC")
#pragma pop_macro("O_EXCL")
#pragma pop_macro("O_CREAT")
#pragma pop_macro("O_APPEND")
#pragma pop_macro("O_RDWR")
#pragma pop_macro("O_WRONLY")
#pragma pop_macro("O_RDONLY")
