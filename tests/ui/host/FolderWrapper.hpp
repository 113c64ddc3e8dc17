/*
 * Answers listing and download requests from a directory on disk through the wrapper delegate. A
 * request posts a task to the global queue and returns; the task holds a shared pointer to the
 * wrapper, so the object must be owned by a shared_ptr. localPath() maps server paths onto root_,
 * and results go back through notifyDelegate(). Cancelling sets a flag that the download loop
 * polls between chunks.
 */
#pragma once
// A stand-in server for the programs under test: an SMB-type wrapper that serves a local folder as
// "smb://127.0.0.1/...", reporting from a worker thread as a real wrapper does. With
// BH_TEST_PASSWORD set, a listing whose password (the typed one first) differs fails with
// Cifs 3; BH_TEST_CHUNK_DELAY_MS slows downloads down so they can be cancelled; BH_TEST_FOLDER_IDS
// gives folders an identifier.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseWrapper.hpp"
#include "core/ServerInfo.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace bhtest {

class FolderWrapper : public bh::BaseWrapper {
public:
    static constexpr const char* kPrefix = "smb://127.0.0.1/";

    FolderWrapper(std::shared_ptr<bh::ServerInfo> info, std::string root)
        : BaseWrapper(std::move(info)), root_(std::move(root)) {}

    void contentsOfDirectoryAtPath(const bh::BHMetadataPtr& folder) override {
        auto self = std::static_pointer_cast<FolderWrapper>(shared_from_this());
        platform::dispatch::Queue::global().async([self, folder] { self->list(folder); });
    }
    void startDownload(const bh::BHMetadataPtr& m, const std::string& saveTo) override {
        auto self = std::static_pointer_cast<FolderWrapper>(shared_from_this());
        platform::dispatch::Queue::global().async([self, m, saveTo] { self->download(m, saveTo); });
    }
    void cancelDownload() override { setCancelled(true); }
    // Shares its flag with cancelDownload(), so either call stops a running download at its next
    // check.
    void cancelListContents() override { setCancelled(true); }
    void cancelUpload() override {}
    void cancelSearch() override {}

private:
    std::string localPath(const std::string& path) const {
        std::string rel = path.rfind(kPrefix, 0) == 0 ? path.substr(std::string(kPrefix).size()) : std::string();
        return root_ + "/" + rel;
    }

    void list(const bh::BHMetadataPtr& folder) {
        if (const char* want = std::getenv("BH_TEST_PASSWORD")) {
            auto info = serverInfo();
            auto pw = info->valueForKey("SMB_TEMP_LOGIN_PASSWD_KEY");
            if (!pw) pw = info->valueForKey("SMB_PASSWORD_KEY_2");
            // A connection that has no password counts as having an empty one.
            if (pw.value_or("") != want) {
                notifyDelegate(bh::WrapperCallback::DidListDirectory, [](bh::WrapperPorxyDelegate& d) {
                    d.didListDirectory(std::nullopt, bh::Error{"Cifs", 3, std::string("Permission Denied"), {}});
                });
                return;
            }
        }
        bh::MetadataList out;
        std::error_code ec;
        std::string base = folder->path;
        if (base.empty() || base.back() != '/') base += "/";
        // The error_code overloads end the loop instead of throwing when the directory can't be
        // opened or read further.
        for (std::filesystem::directory_iterator it(localPath(folder->path), ec), end; !ec && it != end; it.increment(ec)) {
            auto m = std::make_shared<bh::BHMetadata>();
            m->name = it->path().filename().string();
            m->isDir = it->is_directory();
            m->path = base + m->name + (m->isDir ? "/" : "");
            // Like an FTP server's MLSD "unique" fact.
            if (m->isDir && std::getenv("BH_TEST_FOLDER_IDS")) m->identifier = "id:" + m->name;
            struct stat st {};
            // An entry that can't be examined is still listed, without size or time. Folders get a
            // time but no size.
            if (::stat(it->path().c_str(), &st) == 0) {
                if (!m->isDir) m->fileSizeInBytes = st.st_size;
                // Records count in milliseconds, so 1734805200 seconds becomes 1734805200000.
                m->timestamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000;
            }
            out.push_back(m);
        }
        notifyDelegate(bh::WrapperCallback::DidListDirectory,
                       [&](bh::WrapperPorxyDelegate& d) { d.didListDirectory(out, std::nullopt); });
    }

    void download(const bh::BHMetadataPtr& m, const std::string& saveTo) {
        const char* delayText = std::getenv("BH_TEST_CHUNK_DELAY_MS");
        const auto delay = std::chrono::milliseconds(delayText ? std::atoi(delayText) : 0);
        std::ifstream in(localPath(m->path), std::ios::binary);
        std::ofstream out(saveTo, std::ios::binary | std::ios::trunc);
        const std::int64_t total = m->fileSizeInBytes.value_or(0);
        std::int64_t done = 0;
        std::vector<char> buf(64 * 1024);
        // The last read usually comes up short and sets the stream's fail state, but its bytes are
        // written before the condition is tested again. A file of 102400 bytes takes two rounds,
        // 65536 and then 36864 bytes, with a progress report after each.
        while (in && out) {
            if (cancelled()) {
                out.close();
                std::filesystem::remove(saveTo);  // a cancelled transfer leaves nothing behind
                return;
            }
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            const auto n = in.gcount();
            if (n <= 0) break;
            out.write(buf.data(), n);
            done += n;
            notifyDelegate(bh::WrapperCallback::DownloadProgress,
                           [&](bh::WrapperPorxyDelegate& d) { d.downloadProgress(done, total); });
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
        }
        out.close();
        // Catches a cancel that came during the last chunk, after the loop's own check; the file
        // goes and no completion is reported.
        if (cancelled()) {
            std::filesystem::remove(saveTo);
            return;
        }
        notifyDelegate(bh::WrapperCallback::DidDownloadFileAtPath,
                       [&](bh::WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(saveTo, std::nullopt); });
    }

    std::string root_;
};

}  // namespace bhtest
