/*
 * Holds one CA file path for the whole process behind a mutex and puts it on curl handles. The
 * environment is read on first use; after that apply takes the path stored at that moment, so a
 * later change does not reach handles already set up.
 */
#include "core/TlsTrust.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace bh {
namespace {

struct Setting {
    std::mutex mutex;
    std::optional<std::string> caFile;
    Setting() {
        const char* env = std::getenv("BRAMBLEHOUSE_CA_FILE");
        if (env && *env) caFile = env;
    }
};

Setting& setting() {
    static Setting* s = new Setting();  // never destroyed: transfers may run during exit
    return *s;
}

}  // namespace

std::optional<std::string> TlsTrust::extraCAFile() {
    Setting& s = setting();
    std::lock_guard lock(s.mutex);
    return s.caFile;
}

void TlsTrust::setExtraCAFile(std::optional<std::string> path) {
    Setting& s = setting();
    std::lock_guard lock(s.mutex);
    if (path && path->empty()) path.reset();
    s.caFile = std::move(path);
}

bool TlsTrust::initCurl() {
    // A static local runs once even with concurrent callers, and a failure is remembered, not
    // retried.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    return rc == CURLE_OK;
}

void TlsTrust::apply(CURL* handle, bool acceptUntrusted) {
    if (acceptUntrusted) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies the string, so `ca` may end here.
    if (const auto ca = extraCAFile()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca->c_str());
}

}  // namespace bh
