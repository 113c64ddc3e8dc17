#pragma once
// A private container with a saved SMB-type connection "nas" served from a local folder, the
// storage folder, and helpers to call the provider as the platform does (off the main thread
// while the main queue runs) and to fingerprint files.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/AppPreference.hpp"
#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/DocumentMeta.hpp"
#include "core/ServerInfoService.hpp"
#include "core/UnsentJournal.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/core/FakeWrapper.hpp"
#include "tests/extensions/document/host/ServedWrapper.hpp"

namespace bhtest {

inline std::string sha256(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}
inline std::string sha256Of(const std::string& path) {
    return std::filesystem::exists(path) ? sha256(readFile(path)) : std::string("(absent)");
}

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Visible names of a folder, sorted.
inline std::vector<std::string> visibleNames(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (!n.empty() && n[0] != '.') out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ExtFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(served + "/pub/docs");
        ServedWrapper::registerFor(3, served);
        ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
        bh::AppPreference::sharedAppPreference().setValue(bh::AppPreference::Value(false),
                                                          bh::kPrefEnableNetworkDiscovery);
        auto info = makeServerInfo(3, "nas");
        info->setDisplayName("Office NAS");
        info->setProps({{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}, {"SMB_USER_NAME_KEY", "alice"}});
        ASSERT_TRUE(bh::ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(info));
        bh::DBManager::sharedDBManager().closeDB();
        storage = bh::DocumentMeta::storageFolderPath();
        backup = bh::CommonUtils::getBackupFolderPath();
        documents = bh::CommonUtils::getDocFolderPath();
    }
    void TearDown() override {
        bh::WrapperFactory::registerWrapper(3, {});
        platform::dispatch::drainMain();
        bh::DBManager::sharedDBManager().closeDB();
    }

    // Runs `work` on a global-queue thread while this (main) thread serves the main queue.
    static void offMain(const std::function<void()>& work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        platform::dispatch::Queue::global().async([work, done] {
            work();
            done->store(true);
        });
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return done->load(); }, std::chrono::seconds(60)));
    }

    void writeMeta(std::optional<std::string> serverID, const std::string& folderPath, std::uint64_t mode = 1,
                   const std::string& folderName = "docs") {
        bh::DocumentMeta m;
        m.parentFolderName = folderName;
        m.parentFolderPath = folderPath;
        m.serverID = std::move(serverID);
        m.documentPickerMode = mode;
        ASSERT_TRUE(bh::DocumentMeta::write(storage, m));
    }
    void metaToServer(std::uint64_t mode = 1) { writeMeta("nas", "smb://127.0.0.1/pub/docs/", mode); }
    std::string stored(const std::string& name, const std::string& bytes) {
        const std::string path = storage + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    std::string onServer(const std::string& name) const { return served + "/pub/docs/" + name; }
    std::vector<std::string> pendingNames() const {
        std::vector<std::string> out;
        for (const auto& e : bh::UnsentJournal(backup).entries()) out.push_back(e.name);
        return out;
    }

    FolderLayout layout;
    const std::string served = layout.dir.sub("served");
    std::string storage, backup, documents;
};

}  // namespace bhtest
