#include <filesystem>
#include <mutex>

#include "core/AppPreference.hpp"
#include "core/CommonUtils.hpp"
#include "platform/foundation/BackupFlag.hpp"
#include "platform/foundation/Paths.hpp"

namespace fs = std::filesystem;
namespace pf = platform::foundation;

namespace bh {
namespace {

const char* const kScratchFolderName = "Bramblehouse Pro";

std::string join(const std::optional<std::string>& base, const char* name) {
    if (!base || base->empty()) return {};
    return *base + "/" + name;
}

std::string join(const std::string& base, const char* name) {
    if (base.empty()) return {};
    return base + "/" + name;
}

// Anything already at the path (a file too) is left alone; errors are the caller's to notice.
std::string createdFolder(std::string path) {
    if (path.empty()) return path;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) fs::create_directories(path, ec);
    return path;
}

std::mutex g_cloudMutex;
std::optional<std::string> g_cloudContainer;

}  // namespace

std::string CommonUtils::getAppFolderPath() { return pf::containerPath().value_or(std::string()); }
std::string CommonUtils::getDocFolderPath() { return createdFolder(join(pf::containerPath(), "Documents")); }
std::string CommonUtils::getBackupFolderPath() { return createdFolder(join(getDocFolderPath(), "~Backup")); }
std::string CommonUtils::getDownloadFolderPath() { return createdFolder(join(getDocFolderPath(), "Downloads")); }
std::string CommonUtils::getAppDocFolderPath() { return createdFolder(join(pf::containerPath(), "myDoc")); }
std::string CommonUtils::getDBFolderPath() { return createdFolder(join(getAppDocFolderPath(), "db")); }
std::string CommonUtils::getCacheFolderPath() { return pf::cachesPath().value_or(std::string()); }
std::string CommonUtils::getAppCacheFolderPath() { return createdFolder(join(getCacheFolderPath(), "myCache")); }
std::string CommonUtils::getADsPath() { return createdFolder(join(getAppCacheFolderPath(), "ads")); }
std::string CommonUtils::getITunesFolderPath() { return pf::documentsPath().value_or(std::string()); }
std::string CommonUtils::getAppTempPath() { return createdFolder(join(pf::temporaryPath(), kScratchFolderName)); }

void CommonUtils::cleanAppTempDir() {
    std::string scratch = join(pf::temporaryPath(), kScratchFolderName);
    if (scratch.empty()) return;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(scratch, ec);
    if (!fs::exists(st)) return;
    // Whatever stands in the folder's place goes itself; a link is never followed.
    if (fs::is_directory(st))
        fs::remove_all(scratch, ec);
    else
        fs::remove(scratch, ec);
    fs::create_directory(scratch, ec);
}

std::string CommonUtils::getRelativeFilePath(const std::string& path) {
    std::string app = getAppFolderPath();
    while (app.size() > 1 && app.back() == '/') app.pop_back();
    if (app.empty()) return path;
    std::string name = app == "/" ? app : app.substr(app.rfind('/') + 1);
    // Text split at every occurrence of the name; the second piece is the answer.
    std::size_t first = path.find(name);
    if (first == std::string::npos) return path;
    std::size_t start = first + name.size();
    std::size_t next = path.find(name, start);
    return path.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

bool CommonUtils::isSinginICloud() {
    return AppPreference::sharedAppPreference().boolForKey(kPrefEnableICloud, false) &&
           pf::ubiquityContainerPath().has_value();
}

std::optional<std::string> CommonUtils::getCloudURL() {
    if (!AppPreference::sharedAppPreference().boolForKey(kPrefEnableICloud, false)) return std::nullopt;
    std::optional<std::string> container;
    {
        std::lock_guard lock(g_cloudMutex);
        container = g_cloudContainer;
    }
    if (!container) {
        // Looked up outside the lock; a failed lookup is simply tried again next time.
        container = pf::ubiquityContainerPath();
        if (!container || container->empty()) return std::nullopt;
        std::lock_guard lock(g_cloudMutex);
        if (!g_cloudContainer) g_cloudContainer = container;
        container = g_cloudContainer;
    }
    std::string docs = *container;
    while (docs.size() > 1 && docs.back() == '/') docs.pop_back();
    docs += "/Documents";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(docs, ec))) fs::create_directories(docs, ec);
    return docs;
}

void CommonUtils::resetCloudURL() {
    std::lock_guard lock(g_cloudMutex);
    g_cloudContainer.reset();
}

bool CommonUtils::isICloudPath(const std::string& path) {
    auto cloud = getCloudURL();
    return cloud && path.compare(0, cloud->size(), *cloud) == 0;
}

void CommonUtils::setupICloudBackupForDocumentFolder() {
    // Absent counts as "back up", so only an explicit false excludes.
    bool excluded = !AppPreference::sharedAppPreference().boolForKey(kPrefEnableICloudBackup, true);
    for (const std::string& folder : {getDocFolderPath(), getITunesFolderPath()})
        if (!folder.empty()) (void)pf::setExcludedFromBackup(folder, excluded);
}

}  // namespace bh
