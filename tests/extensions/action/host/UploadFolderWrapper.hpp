#pragma once
// The folder-served SMB stand-in of the picker tests, taking uploads too: a file sent to
// "smb://127.0.0.1/<dir>/" lands in <served>/<dir>/, in 64 KiB chunks with a progress report
// each (BH_TEST_CHUNK_DELAY_MS apart). A folder named "readonly" refuses with "Access denied".
// A cancelled upload stops at the next chunk and reports nothing, leaving the partial file as a
// real server does.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/host/FolderWrapper.hpp"

namespace bhtest {

class UploadFolderWrapper : public FolderWrapper {
public:
    UploadFolderWrapper(std::shared_ptr<bh::ServerInfo> info, std::string root)
        : FolderWrapper(info, root), root_(std::move(root)) {}

    void startUploadLocalFile(const std::string& localPath, const bh::BHMetadataPtr& folder) override {
        auto self = std::static_pointer_cast<UploadFolderWrapper>(shared_from_this());
        platform::dispatch::Queue::global().async([self, localPath, folder] { self->upload(localPath, folder); });
    }
    void cancelUpload() override { setCancelled(true); }

private:
    void upload(const std::string& localPath, const bh::BHMetadataPtr& folder) {
        std::string rel = folder->path.rfind(kPrefix, 0) == 0 ? folder->path.substr(std::string(kPrefix).size()) : "";
        while (!rel.empty() && rel.back() == '/') rel.pop_back();
        const std::string name = localPath.substr(localPath.rfind('/') + 1);
        if (rel == "readonly" || (rel.size() >= 9 && rel.compare(rel.size() - 9, 9, "/readonly") == 0)) {
            notifyDelegate(bh::WrapperCallback::DidUploadFileAtPath, [](bh::WrapperPorxyDelegate& d) {
                d.didUploadFileAtPath(std::nullopt, bh::Error{"Cifs", 13, std::string("Access denied"),
                                                              {{"url", "smb://alice:hunter2@127.0.0.1/readonly"}}});
            });
            return;
        }
        const char* delayText = std::getenv("BH_TEST_CHUNK_DELAY_MS");
        const auto delay = std::chrono::milliseconds(delayText ? std::atoi(delayText) : 0);
        std::ifstream in(localPath, std::ios::binary | std::ios::ate);
        if (!in) {
            notifyDelegate(bh::WrapperCallback::DidUploadFileAtPath, [](bh::WrapperPorxyDelegate& d) {
                d.didUploadFileAtPath(std::nullopt, bh::Error{"Cifs", 2, std::string("No such file"), {}});
            });
            return;
        }
        const std::int64_t total = in.tellg();
        in.seekg(0);
        const std::string target = root_ + "/" + (rel.empty() ? "" : rel + "/") + name;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        std::vector<char> buf(64 * 1024);
        std::int64_t done = 0;
        while (in && out) {
            if (cancelled()) return;
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            const auto n = in.gcount();
            if (n <= 0) break;
            out.write(buf.data(), n);
            out.flush();
            done += n;
            notifyDelegate(bh::WrapperCallback::UploadProgress,
                           [&](bh::WrapperPorxyDelegate& d) { d.uploadProgress(done, total); });
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
        }
        out.close();
        if (cancelled()) return;
        notifyDelegate(bh::WrapperCallback::DidUploadFileAtPath,
                       [&](bh::WrapperPorxyDelegate& d) { d.didUploadFileAtPath(target, std::nullopt); });
    }

    std::string root_;
};

}  // namespace bhtest
