#pragma once
// The SMB-type stand-in server of the picker tests, with uploads: a file goes into the served
// folder in place, as the SMB wrapper writes it (truncated first). Faults, from the environment
// so that the programs under test get them too:
//   BH_TEST_UPLOAD_FAIL_AFTER=N  stop after N bytes (the server file stays truncated) and report failure
//   BH_TEST_UPLOAD_STALL=1       write one chunk, then neither progress nor a report until cancelled
//   BH_TEST_CHUNK_DELAY_MS=MS    sleep after every chunk (downloads and uploads)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/WrapperFactory.hpp"
#include "tests/ui/host/FolderWrapper.hpp"

namespace bhtest {

class ServedWrapper : public FolderWrapper {
public:
    ServedWrapper(std::shared_ptr<bh::ServerInfo> info, std::string root)
        : FolderWrapper(std::move(info), root), root_(std::move(root)) {}

    static void registerFor(std::int32_t type, const std::string& root) {
        bh::WrapperFactory::registerWrapper(type, [root](const std::shared_ptr<bh::ServerInfo>& info) {
            return std::make_shared<ServedWrapper>(info, root);
        });
    }

    void startUploadLocalFile(const std::string& localPath, const bh::BHMetadataPtr& folder) override {
        uploadCancelled_ = false;
        auto self = std::static_pointer_cast<ServedWrapper>(shared_from_this());
        platform::dispatch::Queue::global().async([self, localPath, folder] { self->upload(localPath, folder); });
    }
    void cancelUpload() override { uploadCancelled_ = true; }

private:
    static long envNumber(const char* name, long fallback) {
        const char* v = std::getenv(name);
        return v && *v ? std::atol(v) : fallback;
    }

    void fail(const std::string& why) {
        notifyDelegate(bh::WrapperCallback::DidUploadFileAtPath, [&](bh::WrapperPorxyDelegate& d) {
            d.didUploadFileAtPath(std::nullopt, bh::Error{"Cifs", 2205, why, {}});
        });
    }

    void upload(const std::string& localPath, const bh::BHMetadataPtr& folder) {
        const std::string prefix = kPrefix;
        std::string rel = folder->path.rfind(prefix, 0) == 0 ? folder->path.substr(prefix.size()) : std::string();
        if (!rel.empty() && rel.back() != '/') rel += '/';
        const std::string name = localPath.substr(localPath.rfind('/') + 1);
        const std::string target = root_ + "/" + rel + name;
        const long failAfter = envNumber("BH_TEST_UPLOAD_FAIL_AFTER", -1);
        const bool stall = envNumber("BH_TEST_UPLOAD_STALL", 0) != 0;
        const auto delay = std::chrono::milliseconds(envNumber("BH_TEST_CHUNK_DELAY_MS", 0));
        const int in = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0) {
            if (in >= 0) ::close(in);
            if (out >= 0) ::close(out);
            fail("cannot open");
            return;
        }
        struct stat st {};
        ::fstat(in, &st);
        std::vector<char> buf(64 * 1024);
        std::int64_t done = 0;
        bool ok = true;
        for (;;) {
            std::size_t want = buf.size();
            if (failAfter >= 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(failAfter - done));
            const ssize_t n = want ? ::read(in, buf.data(), want) : 0;
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) {
                ok = false;
                break;
            }
            done += n;
            notifyDelegate(bh::WrapperCallback::UploadProgress,
                           [&](bh::WrapperPorxyDelegate& d) { d.uploadProgress(done, st.st_size); });
            if (stall) {
                // Silent until cancelled (bounded, so a test that forgets ends by itself).
                for (int i = 0; i < 6000 && !uploadCancelled_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ::close(in);
                ::close(out);
                return;
            }
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            if (uploadCancelled_) break;
        }
        ::close(in);
        ::close(out);
        if (uploadCancelled_) return;
        if (!ok || (failAfter >= 0 && done < st.st_size)) {
            fail("Upload failed");
            return;
        }
        notifyDelegate(bh::WrapperCallback::DidUploadFileAtPath,
                       [&](bh::WrapperPorxyDelegate& d) { d.didUploadFileAtPath(target, std::nullopt); });
    }

    std::string root_;
    std::atomic<bool> uploadCancelled_{false};
};

}  // namespace bhtest
