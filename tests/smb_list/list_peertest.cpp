// Listing, changes, security and random access against Samba: folder listings in batches
// (the list count lowered) and of 10,000 entries, the filters, share listings through srvsvc
// and through RAP, folders made and removed with hidden and read-only children, renames,
// times and attributes seen on disk, file and share security with names resolved, and the
// random access file with its typed values, chunk floor and edges.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "net/Config.hpp"
#include "net/InetAddress.hpp"
#include "netbios/NbtAddress.hpp"
#include "net/ConfigKeys.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/file/CifsFileFilter.hpp"
#include "smb/file/CifsRandomAccessFile.hpp"
#include "smb/security/ACE.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "tests/smb_file/FilePeer.hpp"
#include "tests/smb_file/SmbRelay.hpp"

namespace {

using rivorido::CifsAuthException;
using rivorido::CifsException;
using rivorido::CifsFile;
using rivorido::CifsRandomAccessFile;
using smbpeer::Bytes;
using smbpeer::FilePeer;
using smbpeer::SmbRelay;

constexpr int kTrans2 = 0x32;
constexpr int kFindClose2 = 0x34;

std::uint32_t status(const CifsException& e) { return static_cast<std::uint32_t>(e.getNtStatus()); }

std::set<std::string> namesOf(const CifsFile::Files& files) {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(f->getName());
    return out;
}

std::shared_ptr<CifsFile> fileOn(const FilePeer& peer, const std::string& rest, int viaPort = 0) {
    return std::make_shared<CifsFile>(peer.shareUrl(rest, viaPort), peer.auth, 7, peer.port(), false);
}

void expectMessage(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), text);
    }
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// ---- folder listing

TEST(SambaList, FolderListedInBatchesWithoutDotEntriesAndChildrenCarryTheirValues) {
    rivorido::Config::setProperty(rivorido::config::SMB_CLIENT_LIST_COUNT, "7");
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-batches");
    peer.putDir("batches");
    std::set<std::string> want;
    for (int i = 0; i < 30; ++i) {
        const std::string n = "f" + std::to_string(i) + ".txt";
        peer.put("batches/" + n, smbpeer::pattern(static_cast<std::size_t>(i * 11), 1));
        want.insert(n);
    }
    peer.put("batches/.a", {1, 2});
    peer.put("batches/...", {});
    peer.putDir("batches/sub");
    want.insert({".a", "...", "sub/"});

    SmbRelay relay(peer.host(), peer.port());
    CifsFile folder(peer.shareUrl("batches/", relay.port()), peer.auth, 7, 0, false);
    folder.connect();
    relay.resetCounts();
    const auto files = folder.listFiles();
    EXPECT_EQ(namesOf(files), want);
    // 35 entries with "." and "..", 7 an answer: at least five answers.
    EXPECT_GE(relay.requests(kTrans2), 5);
    EXPECT_LE(relay.requests(kFindClose2), 1);

    relay.resetCounts();
    for (const auto& f : files) {
        const std::string name = f->getName();
        const std::string disk = peer.onDisk("batches/" + (name.back() == '/' ? name.substr(0, name.size() - 1) : name));
        const struct stat st = statOf(disk);
        EXPECT_EQ(f->isDirectory(), S_ISDIR(st.st_mode)) << name;
        if (!f->isDirectory()) {
            EXPECT_EQ(f->length(), st.st_size) << name;
        }
        EXPECT_EQ(f->lastModified() / 1000, st.st_mtime) << name;
        EXPECT_EQ(f->isHidden(), name[0] == '.') << name;  // hide dot files
        EXPECT_TRUE(f->exists());
    }
    EXPECT_EQ(relay.requests(), 0) << "the listing filled the children's caches";

    auto listed = folder.list();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), want.size());
    std::filesystem::remove_all(peer.onDisk("batches"));
}

// A server that answers every continuation with the same batch (the relay replays the first
// continuation's answer under each later header) ends the listing at the repeated last name.
TEST(SambaList, ContinuationThatBringsNothingNewEndsTheListing) {
    rivorido::Config::setProperty(rivorido::config::SMB_CLIENT_LIST_COUNT, "5");
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-replay");
    std::filesystem::remove_all(peer.onDisk("replay"));
    peer.putDir("replay");
    for (int i = 0; i < 40; ++i) peer.put("replay/r" + std::to_string(i), {});
    std::atomic<bool> armed{false};
    int answers = 0;
    std::vector<std::uint8_t> firstNext;
    SmbRelay relay(peer.host(), peer.port(), false, [&](std::vector<std::uint8_t>& f) {
        if (!armed || f.size() < 40 || f[8] != kTrans2) return;
        ++answers;
        if (answers == 2) firstNext.assign(f.begin() + 36, f.end());
        if (answers > 2 && !firstNext.empty()) {
            f.resize(36);
            f.insert(f.end(), firstNext.begin(), firstNext.end());
            const std::uint32_t len = static_cast<std::uint32_t>(f.size() - 4);
            f[1] = static_cast<std::uint8_t>(len >> 16);
            f[2] = static_cast<std::uint8_t>(len >> 8);
            f[3] = static_cast<std::uint8_t>(len);
        }
    });
    CifsFile folder(peer.shareUrl("replay/", relay.port()), peer.auth, 7, 0, false);
    folder.connect();
    armed = true;
    relay.resetCounts();
    const auto t0 = std::chrono::steady_clock::now();
    const auto files = folder.listFiles();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // FIND_FIRST2, the first continuation, one replay with the same last name: the end.
    EXPECT_EQ(relay.requests(kTrans2), 3);
    EXPECT_LT(files.size(), 40u);
    std::filesystem::remove_all(peer.onDisk("replay"));
}

TEST(SambaList, TenThousandEntries) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-tenk");
    const std::string dir = peer.onDisk("tenk");
    peer.putDir("tenk");
    for (int i = 0; i < 10000; ++i) smbpeer::writeDisk(dir + "/f" + std::to_string(i) + ".txt", {});
    const auto files = fileOn(peer, "tenk/")->listFiles();
    EXPECT_EQ(files.size(), 10000u);
    EXPECT_EQ(namesOf(files).size(), 10000u);
    std::filesystem::remove_all(dir);
}

// Names that would change the child's path are skipped: the relay turns letters of three
// listed names into a backslash, a slash and NUL.
TEST(SambaList, EntryNamesWithSeparatorsOrNulAreSkipped) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-hostile");
    std::filesystem::remove_all(peer.onDisk("hostile"));
    peer.putDir("hostile");
    for (const char* n : {"good.txt", "qbackq.txt", "qslashq.txt", "qnulq.txt"}) peer.put(std::string("hostile/") + n, {1});
    SmbRelay relay(peer.host(), peer.port(), false, [](std::vector<std::uint8_t>& f) {
        if (f.size() < 40 || f[8] != kTrans2) return;
        const auto swap = [&](const std::string& name, std::uint8_t to) {
            std::vector<std::uint8_t> u16;
            for (char c : name) u16.insert(u16.end(), {static_cast<std::uint8_t>(c), 0});
            auto at = std::search(f.begin(), f.end(), u16.begin(), u16.end());
            if (at != f.end()) *at = to;  // the leading "q"
        };
        swap("qbackq", '\\');
        swap("qslashq", '/');
        swap("qnulq", 0);
    });
    CifsFile folder(peer.shareUrl("hostile/", relay.port()), peer.auth, 7, 0, false);
    EXPECT_EQ(namesOf(folder.listFiles()), std::set<std::string>{"good.txt"});
    std::filesystem::remove_all(peer.onDisk("hostile"));
}

class ByName : public rivorido::CifsFilenameFilter {
public:
    bool accept(CifsFile&, const std::string& name) override { return name.rfind("keep", 0) == 0; }
};

class BigFiles : public rivorido::CifsFileFilter {
public:
    bool accept(CifsFile& f) override { return f.length() >= 100; }
};

TEST(SambaList, FiltersAndWildcard) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-filters");
    peer.putDir("filt");
    peer.putDir("filt/dirA");
    peer.put("filt/keep1.txt", smbpeer::pattern(200, 1));
    peer.put("filt/keep2.bin", smbpeer::pattern(5, 1));
    peer.put("filt/other.txt", smbpeer::pattern(300, 1));
    auto folder = fileOn(peer, "filt/");

    rivorido::DosFileFilter dirs(std::nullopt, CifsFile::ATTR_DIRECTORY);
    EXPECT_EQ(namesOf(folder->listFiles(dirs)), std::set<std::string>{"dirA/"});
    rivorido::DosFileFilter txt(std::string("*.txt"), 0xB7);
    EXPECT_EQ(namesOf(folder->listFiles(txt)), (std::set<std::string>{"keep1.txt", "other.txt"}));
    ByName byName;
    EXPECT_EQ(namesOf(folder->listFiles(byName)), (std::set<std::string>{"keep1.txt", "keep2.bin"}));
    auto names = folder->list(byName);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"keep1.txt", "keep2.bin"}));
    BigFiles big;
    EXPECT_EQ(namesOf(folder->listFiles(big)), (std::set<std::string>{"keep1.txt", "other.txt"}));
    EXPECT_EQ(namesOf(folder->listFiles("*.bin")), std::set<std::string>{"keep2.bin"});

    CifsFile noSlash(peer.shareUrl("filt"), peer.auth, 7, 0, false);
    expectMessage([&] { noSlash.listFiles(); }, noSlash.getPath() + " directory must end with '/'");
    // Nothing matches: the server's status.
    try {
        folder->listFiles("nothing-*");
        ADD_FAILURE();
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC000000Fu) << e.toString();
    }
    std::filesystem::remove_all(peer.onDisk("filt"));
}

// ---- share listing

TEST(SambaList, SharesThroughSrvsvc) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-shares");
    CifsFile server(peer.url(""), peer.auth, 7, peer.port(), false);
    const auto shares = server.listFiles();
    std::map<std::string, std::shared_ptr<CifsFile>> byName;
    for (const auto& s : shares) byName[s->getName()] = s;
    EXPECT_EQ(byName.size(), shares.size()) << "each name once";
    for (const char* n : {"share/", "IPC$/", "hidden$/", "averylongsharename/"}) EXPECT_TRUE(byName.count(n)) << n;
    EXPECT_FALSE(byName.count("nobrowse/"));
    EXPECT_EQ(byName["IPC$/"]->getType(), CifsFile::TYPE_NAMED_PIPE);
    EXPECT_EQ(byName["share/"]->getType(), CifsFile::TYPE_SHARE);
    EXPECT_TRUE(byName["share/"]->isDirectory());
    EXPECT_EQ(byName["share/"]->getUncPath0(), "\\");
    EXPECT_TRUE(byName["hidden$/"]->isHidden());
    EXPECT_EQ(server.referenceIP, peer.host());
    // A listed share is usable as it is.
    EXPECT_FALSE(byName["share/"]->listFiles().empty());
}

TEST(SambaListRap, SharesThroughRapWhenSrvsvcIsOff) {
    FilePeer peer("BH_PEER_SAMBA_LIST_NORPC_ENV", "list-rap");
    CifsFile server(peer.url(""), peer.auth, 7, peer.port(), false);
    const auto names = namesOf(server.listFiles());
    EXPECT_TRUE(names.count("share/"));
    EXPECT_TRUE(names.count("IPC$/"));
    // RAP carries names of at most 12 bytes: the long one missing shows which call answered.
    EXPECT_FALSE(names.count("averylongsharename/"));
}

// The servers of a workgroup from nmbd's browse list, inside the namespace of a Samba on the
// real ports. The workgroup's name is put in the name cache (no name query goes out).
TEST(SambaListNamespace, ServersOfTheWorkgroup) {
    FilePeer peer("BH_PEER_SAMBA_NETNS_ENV", "list-netns");
    peer.env.enterNamespace();
    rivorido::Config::setProperty(rivorido::config::RESOLVE_ORDER, "BCAST");
    const std::string group = peer.env.get("WORKGROUP");
    in_addr a{};
    ASSERT_EQ(::inet_pton(AF_INET, peer.host().c_str(), &a), 1);
    using rivorido::netbios::Name;
    using rivorido::netbios::NbtAddress;
    Name name(group, 0x1D, std::nullopt);
    // Cached names are keyed by the address they were asked of too: the broadcast address.
    name.srcHashCode = static_cast<std::int32_t>(
        brivex::net::InetAddress::getByName(std::string_view("255.255.255.255")).hashCode());
    NbtAddress::cacheAddress(name, std::make_shared<NbtAddress>(name, static_cast<std::int32_t>(ntohl(a.s_addr)), false,
                                                                NbtAddress::B_NODE));
    CifsFile workgroup("smb://" + group + "/", peer.auth);
    EXPECT_EQ(workgroup.getType(), CifsFile::TYPE_WORKGROUP);
    const std::string server = peer.env.get("NETBIOS_NAME") + "/";
    std::set<std::string> names;
    // nmbd writes its browse list some seconds after it starts.
    for (int i = 0; i < 40 && !names.count(server); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
        CifsFile again("smb://" + group + "/", peer.auth);
        const auto files = again.listFiles();
        names = namesOf(files);
        for (const auto& f : files) {
            if (f->getName() == server) {
                EXPECT_EQ(f->getType(), CifsFile::TYPE_SERVER);
                EXPECT_EQ(f->getPath(), "smb://" + server);
            }
        }
    }
    EXPECT_TRUE(names.count(server)) << ::testing::PrintToString(names) << peer.env.logs();

    // The network: the workgroups, asked of the master browser (its name cached too).
    const Name browser(NbtAddress::MASTER_BROWSER_NAME(), 0x01, std::nullopt);
    NbtAddress::cacheAddress(browser, std::make_shared<NbtAddress>(browser, static_cast<std::int32_t>(ntohl(a.s_addr)),
                                                                   true, NbtAddress::B_NODE));
    std::set<std::string> groups;
    for (int i = 0; i < 20 && !groups.count(group + "/"); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
        CifsFile again("smb://", peer.auth);
        const auto files = again.listFiles();
        groups = namesOf(files);
        for (const auto& f : files) {
            if (f->getName() == group + "/") {
                EXPECT_EQ(f->getType(), CifsFile::TYPE_WORKGROUP);
            }
        }
    }
    EXPECT_TRUE(groups.count(group + "/")) << ::testing::PrintToString(groups);
}

// ---- changes

TEST(SambaList, MkdirMkdirsAndCreateNewFileCollide) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-mkdir");
    std::filesystem::remove_all(peer.onDisk("mk"));
    fileOn(peer, "mk/")->mkdir();
    EXPECT_TRUE(std::filesystem::is_directory(peer.onDisk("mk")));
    try {
        fileOn(peer, "mk/")->mkdir();
        ADD_FAILURE();
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC0000035u) << e.toString();
    }
    fileOn(peer, "mk/a/b/c/")->mkdirs();
    EXPECT_TRUE(std::filesystem::is_directory(peer.onDisk("mk/a/b/c")));
    auto f = fileOn(peer, "mk/a/new.txt");
    f->createNewFile();
    EXPECT_TRUE(std::filesystem::is_regular_file(peer.onDisk("mk/a/new.txt")));
    try {
        fileOn(peer, "mk/a/new.txt")->createNewFile();
        ADD_FAILURE();
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC0000035u) << e.toString();
    }
    expectMessage([&] { CifsFile(peer.shareUrl(""), peer.auth).mkdirs(); },
                  "Invalid operation for workgroups, servers, or shares");
    std::filesystem::remove_all(peer.onDisk("mk"));
}

TEST(SambaList, RecursiveDeleteTakesHiddenAndReadOnlyChildren) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-delete");
    std::filesystem::remove_all(peer.onDisk("del"));
    peer.putDir("del");
    peer.putDir("del/inner");
    peer.putDir("del/inner/deeper");
    peer.put("del/plain.txt", {1});
    peer.put("del/.hidden", {2});
    peer.put("del/inner/ro.txt", {3});
    peer.put("del/inner/deeper/x", {4});
    fileOn(peer, "del/inner/ro.txt")->setReadOnly();
    fileOn(peer, "del/plain.txt")->setAttributes(CifsFile::ATTR_HIDDEN | CifsFile::ATTR_SYSTEM);
    fileOn(peer, "del/inner/deeper/")->setReadOnly();
    EXPECT_FALSE(fileOn(peer, "del/inner/ro.txt")->canWrite());

    fileOn(peer, "del/")->remove();
    EXPECT_FALSE(std::filesystem::exists(peer.onDisk("del")));

    try {
        fileOn(peer, "del/")->remove();
        ADD_FAILURE();
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC0000034u) << e.toString();
    }
    expectMessage([&] { fileOn(peer, "")->remove(); }, "Invalid operation for workgroups, servers, or shares");
}

// A link whose target share refuses the user: the refusal reaches the caller as an
// authentication failure, so a wrapper above asks for a login instead of showing a text.
TEST(SambaList, ALinkToAShareThatRefusesTheUserIsAnAuthenticationFailure) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-denied-link");
    std::filesystem::remove_all(peer.onDisk("deniedlink"));
    std::filesystem::create_symlink("msdfs:" + peer.host() + "\\locked", peer.onDisk("deniedlink"));
    CifsFile dir(peer.url("dfsrw/deniedlink/"), peer.auth, 7, 0, true);
    try {
        dir.listFiles();
        ADD_FAILURE() << "listed";
    } catch (const CifsAuthException&) {
    } catch (const CifsException& e) {
        ADD_FAILURE() << e.toString();
    }
    std::filesystem::remove(peer.onDisk("deniedlink"));
}

// In a DFS root a link is a reparse point: the delete of its folder never enters it (Samba
// then refuses to remove the link itself, so the folder stays with the link alone).
TEST(SambaList, RecursiveDeleteDoesNotEnterALink) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-reparse");
    std::filesystem::remove_all(peer.onDisk("withlink"));
    peer.putDir("withlink");
    peer.put("withlink/f.txt", {1});
    peer.putDir("target");
    peer.put("target/keep.txt", {2});
    std::filesystem::create_symlink("msdfs:" + peer.host() + "\\share\\target", peer.onDisk("withlink/lnk"));
    SmbRelay relay(peer.host(), peer.port());
    CifsFile dir(peer.url("dfsrw/withlink/", relay.port()), peer.auth, 7, 0, false);
    const auto files = dir.listFiles();
    ASSERT_EQ(namesOf(files).count("lnk/"), 1u) << ::testing::PrintToString(namesOf(files));
    for (const auto& f : files) {
        if (f->getName() == "lnk/") {
            EXPECT_NE(f->getAttributes() & 0x400, 0) << std::hex << f->getAttributes();
        }
    }
    CifsFile again(peer.url("dfsrw/withlink/", relay.port()), peer.auth, 7, 0, false);
    again.exists();
    relay.resetCounts();
    try {
        again.remove();
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC0000257u) << e.toString();
    }
    // Two with the link left alone (measured); entering it costs a third.
    EXPECT_EQ(relay.requests(kTrans2), 2);
    EXPECT_FALSE(std::filesystem::exists(peer.onDisk("withlink/f.txt")));
    EXPECT_TRUE(std::filesystem::exists(peer.onDisk("target/keep.txt")));
    std::filesystem::remove_all(peer.onDisk("target"));
    std::filesystem::remove_all(peer.onDisk("withlink"));
}

TEST(SambaList, RenameWithinAShareOnlyAndTheOldNameStays) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-rename");
    std::filesystem::remove_all(peer.onDisk("ren"));
    peer.putDir("ren");
    peer.putDir("ren/d");
    peer.put("ren/a.txt", smbpeer::pattern(50, 3));
    auto a = fileOn(peer, "ren/a.txt");
    auto dest = fileOn(peer, "ren/d/b.txt");
    a->renameTo(*dest);
    EXPECT_FALSE(std::filesystem::exists(peer.onDisk("ren/a.txt")));
    EXPECT_EQ(smbpeer::readDisk(peer.onDisk("ren/d/b.txt")), smbpeer::pattern(50, 3));
    EXPECT_FALSE(a->exists());
    EXPECT_TRUE(dest->exists());
    EXPECT_EQ(a->getName(), "a.txt");

    CifsFile other(peer.url("averylongsharename/b.txt"), peer.auth, 7, peer.port(), false);
    expectMessage([&] { dest->renameTo(other); }, "Invalid operation for workgroups, servers, or shares");
    EXPECT_TRUE(std::filesystem::exists(peer.onDisk("ren/d/b.txt")));
    std::filesystem::remove_all(peer.onDisk("ren"));
}

TEST(SambaListTwoServers, RenameBetweenServersIsRefused) {
    FilePeer one("BH_PEER_SAMBA_LIST_ENV", "list-two-a");
    FilePeer two("BH_PEER_SAMBA_LIST_NORPC_ENV", "list-two-b", one.env.get("PASSWORD"));
    one.put("two.txt", {1, 2, 3});
    auto src = fileOn(one, "two.txt");
    FilePeer twoOwn("BH_PEER_SAMBA_LIST_NORPC_ENV", "list-two-b");
    auto dst = fileOn(twoOwn, "two-moved.txt");
    // Same share name, same path style: only the transport tells the servers apart.
    expectMessage([&] { src->renameTo(*dst); }, "Invalid operation for workgroups, servers, or shares");
    EXPECT_TRUE(std::filesystem::exists(one.onDisk("two.txt")));
    EXPECT_FALSE(std::filesystem::exists(twoOwn.onDisk("two-moved.txt")));
    std::filesystem::remove(one.onDisk("two.txt"));
}

TEST(SambaList, TimesAndAttributesReachTheDisk) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-times");
    peer.put("times.txt", {1});
    peer.putDir("timesdir");
    const std::int64_t t = 1600000000000LL;  // 2020-09-13, whole seconds
    fileOn(peer, "times.txt")->setLastModified(t);
    EXPECT_EQ(statOf(peer.onDisk("times.txt")).st_mtime, t / 1000);
    fileOn(peer, "times.txt")->setCreateTime(t - 86400000LL);
    EXPECT_EQ(fileOn(peer, "times.txt")->createTime(), t - 86400000LL);
    EXPECT_EQ(statOf(peer.onDisk("times.txt")).st_mtime, t / 1000) << "a zero time leaves it alone";

    auto f = fileOn(peer, "times.txt");
    f->setAttributes(CifsFile::ATTR_HIDDEN | CifsFile::ATTR_READONLY);
    EXPECT_EQ(fileOn(peer, "times.txt")->getAttributes() & 0x07, CifsFile::ATTR_HIDDEN | CifsFile::ATTR_READONLY);
    // What the server itself reports, asked by smbclient.
    const auto info = peer.smbclient("allinfo times.txt");
    EXPECT_NE(info.output.find("attributes: RH (3)"), std::string::npos) << info.output;
    f->setReadWrite();
    EXPECT_TRUE(fileOn(peer, "times.txt")->canWrite());

    auto d = fileOn(peer, "timesdir/");
    d->setLastModified(t);
    EXPECT_EQ(statOf(peer.onDisk("timesdir")).st_mtime, t / 1000);
    auto again = fileOn(peer, "timesdir/");
    EXPECT_TRUE(again->exists());
    EXPECT_TRUE(again->isDirectory());
    expectMessage([&] { fileOn(peer, "")->setLastModified(t); },
                  "Invalid operation for workgroups, servers, or shares");
    std::filesystem::remove(peer.onDisk("times.txt"));
    std::filesystem::remove(peer.onDisk("timesdir"));
}

// ---- security

TEST(SambaList, FileSecurityWithNamesResolved) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-security");
    peer.put("sec.txt", {1});
    const auto aces = fileOn(peer, "sec.txt")->getSecurity(true);
    ASSERT_FALSE(aces.empty());
    std::set<std::string> accounts;
    for (const auto& ace : aces) accounts.insert(ace.getSID().getAccountName());
    EXPECT_TRUE(accounts.count(peer.env.get("USER"))) << ::testing::PrintToString(accounts);
    // Without resolution the names come when first asked for.
    auto lazy = fileOn(peer, "sec.txt")->getSecurity();
    ASSERT_EQ(lazy.size(), aces.size());
    std::set<std::string> later;
    for (const auto& ace : lazy) later.insert(ace.getSID().getAccountName());
    EXPECT_EQ(later, accounts);
    std::filesystem::remove(peer.onDisk("sec.txt"));
}

TEST(SambaListAdmin, ShareSecuritySetWithSharesec) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ADMIN_ENV", "list-sharesec");
    auto set = bhpeer::runCommand({"sharesec", "-s", peer.env.get("CONF"), peer.env.get("SHARE"),
                                   "--replace=S-1-1-0:ALLOWED/0/FULL,S-1-5-32-544:DENIED/0/CHANGE"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto aces = fileOn(peer, "")->getShareSecurity(true);
    ASSERT_EQ(aces.size(), 2u);
    std::map<std::string, std::string> byAccount;
    for (const auto& ace : aces) byAccount[ace.getSID().toString()] = ace.getSID().getAccountName();
    EXPECT_EQ(byAccount["S-1-1-0"], "Everyone");
    EXPECT_EQ(byAccount["S-1-5-32-544"], "Administrators");
}

// ---- random access

TEST(SambaList, RandomAccessAtAThousandOffsetsMatchesTheLocalBytes) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-raf");
    Bytes local = smbpeer::pattern(1 << 20, 9);
    peer.put("raf.bin", local);
    CifsRandomAccessFile raf(fileOn(peer, "raf.bin"), "rw");
    EXPECT_EQ(raf.readSize(), 16574);  // Samba's max xmit 16644 less 70
    EXPECT_EQ(raf.writeSize(), 16574);
    std::mt19937 rng(4);
    Bytes buf(70000);
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t at = rng() % local.size();
        const int len = static_cast<int>(rng() % 70000);
        raf.seek(at);
        if (i % 2 == 0) {
            const int n = raf.read(buf, 0, len);
            const int want = static_cast<int>(std::min<std::int64_t>(len, static_cast<std::int64_t>(local.size()) - at));
            ASSERT_EQ(n, len == 0 ? 0 : want) << "at " << at;
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n, local.begin() + at)) << "at " << at;
            EXPECT_EQ(raf.getFilePointer(), at + n);
        } else {
            const Bytes data = smbpeer::pattern(static_cast<std::size_t>(len), static_cast<std::uint32_t>(i));
            raf.write(data);
            if (at + len > static_cast<std::int64_t>(local.size())) local.resize(static_cast<std::size_t>(at + len));
            std::copy(data.begin(), data.end(), local.begin() + at);
            EXPECT_EQ(raf.getFilePointer(), at + len);
        }
    }
    raf.close();
    EXPECT_EQ(smbpeer::readDisk(peer.onDisk("raf.bin")), local);
    std::filesystem::remove(peer.onDisk("raf.bin"));
}

TEST(SambaList, RandomAccessTypedValuesAndEdges) {
    FilePeer peer("BH_PEER_SAMBA_LIST_ENV", "list-typed");
    std::filesystem::remove(peer.onDisk("typed.bin"));
    {
        CifsRandomAccessFile raf(fileOn(peer, "typed.bin"), "rw");
        raf.writeBoolean(true);
        raf.writeByte(-3);
        raf.writeShort(-2);
        raf.writeChar(0x20AC);
        raf.writeInt(-123456789);
        raf.writeLong(-1234567890123456789LL);
        raf.writeFloat(1.5f);
        raf.writeDouble(-2.25e300);
        raf.writeUTF("h\xC3\xA9llo \xE2\x82\xAC");
        raf.writeChars("A\xE2\x82\xAC");
        raf.writeBytes("ab\r\ncd\rxy");
        raf.seek(0);
        EXPECT_TRUE(raf.readBoolean());
        EXPECT_EQ(raf.readByte(), -3);
        EXPECT_EQ(raf.readShort(), -2);
        EXPECT_EQ(raf.readChar(), u'\u20AC');
        EXPECT_EQ(raf.readInt(), -123456789);
        EXPECT_EQ(raf.readLong(), -1234567890123456789LL);
        EXPECT_EQ(raf.readFloat(), 1.5f);
        EXPECT_EQ(raf.readDouble(), -2.25e300);
        EXPECT_EQ(raf.readUTF(), "h\xC3\xA9llo \xE2\x82\xAC");
        EXPECT_EQ(raf.readUnsignedShort(), 0x41);
        EXPECT_EQ(raf.readUnsignedShort(), 0x20AC);
        EXPECT_EQ(raf.readLine().value_or("?"), "ab");
        EXPECT_EQ(raf.readLine().value_or("?"), "cd");
        EXPECT_EQ(raf.readUnsignedByte(), 'x');
        EXPECT_EQ(raf.readLine().value_or("?"), "y");
        EXPECT_FALSE(raf.readLine().has_value());

        // A short read of a typed value is EOF, and the pointer moves by what was there.
        raf.setLength(raf.getFilePointer() + 3);
        const std::int64_t before = raf.getFilePointer();
        EXPECT_THROW(raf.readInt(), CifsException);
        EXPECT_EQ(raf.getFilePointer(), before + 3);
        Bytes ten(10);
        raf.seek(before - 3);
        EXPECT_THROW(raf.readFully(ten), CifsException);
        EXPECT_EQ(raf.getFilePointer(), before + 3);

        raf.seek(1000000);
        EXPECT_EQ(raf.read(ten), -1);
        EXPECT_EQ(raf.read(), -1);
        EXPECT_EQ(raf.getFilePointer(), 1000000);
        EXPECT_EQ(raf.skipBytes(-1), 0);
        expectMessage([&] { raf.setLength(4LL << 30); }, "Cannot set a length of 4294967296 bytes");
        raf.setLength(0);
        EXPECT_EQ(raf.getFilePointer(), 1000000);
        EXPECT_THROW(raf.writeUTF(std::string(70000, 'a')), CifsException);
        raf.close();
    }
    EXPECT_EQ(statOf(peer.onDisk("typed.bin")).st_size, 0);

    EXPECT_THROW(CifsRandomAccessFile(fileOn(peer, "typed.bin"), "R"), cls::IllegalArgumentException);
    EXPECT_THROW(CifsRandomAccessFile(fileOn(peer, "typed.bin"), "w"), cls::IllegalArgumentException);
    // Mode "r" opens what is there and creates nothing.
    try {
        CifsRandomAccessFile(fileOn(peer, "missing.bin"), "r");
        ADD_FAILURE();
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC0000034u) << e.toString();
    }
    EXPECT_FALSE(std::filesystem::exists(peer.onDisk("missing.bin")));
    CifsRandomAccessFile ro(fileOn(peer, "typed.bin"), "r");
    EXPECT_THROW(ro.writeInt(1), CifsException);
    std::filesystem::remove(peer.onDisk("typed.bin"));
}

TEST(SambaListSmall, ChunkFloorWithSmallServerBuffers) {
    FilePeer peer("BH_PEER_SAMBA_FILE_SMALL_ENV", "list-small");
    const Bytes data = smbpeer::pattern(100000, 5);
    peer.put("small-raf.bin", data);
    CifsRandomAccessFile raf(fileOn(peer, "small-raf.bin"), "rw");
    EXPECT_EQ(raf.readSize(), 16314);
    EXPECT_EQ(raf.writeSize(), 16314);
    Bytes got(100000);
    raf.readFully(got);
    EXPECT_EQ(got, data);
    raf.seek(50000);
    const Bytes more = smbpeer::pattern(60000, 6);
    raf.write(more);
    raf.close();
    Bytes want = data;
    want.resize(110000);
    std::copy(more.begin(), more.end(), want.begin() + 50000);
    EXPECT_EQ(smbpeer::readDisk(peer.onDisk("small-raf.bin")), want);
    std::filesystem::remove(peer.onDisk("small-raf.bin"));
}

TEST(SambaListSigned, AThousandUnawaitedClosesThenAnotherRequest) {
    FilePeer peer("BH_PEER_SAMBA_FILE_LARGE_ENV", "list-signed");
    peer.put("list-signed.bin", smbpeer::pattern(100, 7));
    auto f = fileOn(peer, "list-signed.bin");
    for (int i = 0; i < 1000; ++i) {
        f->open(CifsFile::O_RDONLY, 0, CifsFile::ATTR_NORMAL, 0);
        f->close();
    }
    CifsRandomAccessFile raf(f, "r");
    Bytes got(100);
    raf.readFully(got);
    EXPECT_EQ(got, smbpeer::pattern(100, 7));
    EXPECT_EQ(namesOf(fileOn(peer, "")->listFiles("list-signed.bin")), std::set<std::string>{"list-signed.bin"});
    std::filesystem::remove(peer.onDisk("list-signed.bin"));
}

}  // namespace
