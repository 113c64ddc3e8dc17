#pragma once
#include <optional>
#include <string>
// For the file-kind, display and device operations:
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/BHMetadata.hpp"
#include "core/Geometry.hpp"
#include "core/ServerInfo.hpp"
#include "core/ViewNode.hpp"

namespace rivorido {
class CifsFile;
}

namespace bh {

// Class operations without state: folder layout and paths of the container and the sandbox.
// Folder getters marked "created" make the folder (with parents) when nothing is at the path.
class CommonUtils {
public:
    static std::string getDocFolderPath();       // container + "Documents" (created)
    static std::string getAppFolderPath();       // the container itself
    static std::string getBackupFolderPath();    // Documents + "~Backup" (created)
    static std::string getDownloadFolderPath();  // Documents + "Downloads" (created)
    static std::string getAppDocFolderPath();    // container + "myDoc" (created)
    static std::string getDBFolderPath();        // myDoc + "db" (created)
    static std::string getCacheFolderPath();     // the program's caches folder
    static std::string getAppCacheFolderPath();  // caches + "myCache" (created)
    static std::string getADsPath();             // myCache + "ads" (created)
    static std::string getITunesFolderPath();    // the program's own documents folder
    static std::string getAppTempPath();         // private temp + "Bramblehouse Pro" (created)

    static void cleanAppTempDir();
    static std::string getRelativeFilePath(const std::string& path);
    static bool isSinginICloud();
    static std::optional<std::string> getCloudURL();
    static void resetCloudURL();
    static bool isICloudPath(const std::string& path);
    static void setupICloudBackupForDocumentFolder();

    // ---- File kinds, icons, names, sizes, playback positions, views and device facts.
    // Kind tests read the name's extension ignoring case; an empty name is never of any kind.
    static bool isPDF(std::string_view name);
    static bool isImage(std::string_view name);
    static bool isMovie(std::string_view name);
    static bool isFFMpegSupportMovie(std::string_view name);
    static bool isIOSSupportedMovie(std::string_view name);
    static bool isFFMpegSupportAudio(std::string_view name);
    static bool isAudio(std::string_view name);
    static bool isAudioPlaylist(std::string_view name);
    static bool isHTML(std::string_view name);
    static bool isText(std::string_view name);
    static bool isTextForWebView(std::string_view name);
    static bool isEBook(std::string_view name);
    static bool isWord(std::string_view name);
    static bool isExcel(std::string_view name);
    static bool isPPT(std::string_view name);
    static bool isKeynote(std::string_view name);
    static bool isNumbers(std::string_view name);
    static bool isPages(std::string_view name);
    static bool isIWork(std::string_view name);
    static bool isZip(std::string_view name);
    static bool isExternalSubtitle(std::string_view name);
    static bool isSettingsFile(std::string_view name);  // ends with "bh.plist", case-sensitive
    static bool hasArtworkPossible(std::string_view name);
    static bool isSupportedFile(std::string_view name);

    static std::string iconFileName(std::string_view name);
    // No connection (nullptr) gives "local".
    static std::string iconImageNameFromServerInfo(const ServerInfo* info);
    // The resource file "<icon name>.png", none when the program ships no such image.
    static std::optional<std::string> iconImageFromServerInfo(const ServerInfo* info);
    // The native OS text the server reported in its session setup, unchanged.
    static std::string serverOSTypeStringWithCifsFile(const rivorido::CifsFile& file);

    // The extension; "key.zip" for "x.key.zip" (an iWork name inside an iWork name).
    static std::string filePathExtension(std::string_view name);
    static std::optional<std::string> mimeTypeForPath(std::string_view path);
    static std::vector<std::string> supportedUTIs();

    // Not empty, ".", "..", and without "/" or NUL: names exactly one entry of a folder.
    static bool isSafeFileName(std::string_view name);
    // folder/name, or folder/base-N.ext (N = 1...9999) for the first one at which nothing exists.
    // None for a name that is not safe (see isSafeFileName) and when all 9999 are taken.
    static std::optional<std::string> getUniqueFileName(const std::string& folder, const std::string& filename);
    // False for none, "", and texts with any of \ / : * ? " < > | or NUL.
    static bool isValidFileName(std::optional<std::string_view> text);
    static bool isEmptyString(std::optional<std::string_view> text);
    static std::string readableFileSize(std::int64_t bytes);          // "0 KB" for 0
    static std::string convertFileSizeToString(std::uint64_t bytes);  // "0.00 KB" for 0
    static std::string generateUUID();                                // upper case 8-4-4-4-12

    // Playback positions: "<cache path of the record>.pos", a JSON object.
    // The cache path of a connection's record comes from the wrapper facade, which registers
    // its rule here; until one is registered such records have no position file.
    using CachePathRule = std::function<std::string(const BHMetadata& meta, const ServerInfo* info)>;
    static CachePathRule setCachePathRule(CachePathRule rule);
    // Creates the file's parent folder for a record without connection. None when no path can be made.
    static std::optional<std::string> posFilePath(const ServerInfo* info, const BHMetadata& meta);
    // The stored position (the file is deleted once read); none when "Continue Playback" is false.
    static std::optional<double> loadPlayPos(const ServerInfo* info, const BHMetadata& meta);
    // True when a given position was written.
    static bool savePlayPos(const ServerInfo* info, const BHMetadata& meta, std::optional<double> pos);

    // Loading indicator: a cover view with tag -2001 holding a progress indicator; the view work
    // runs on the main thread (posted there from other threads).
    static void showLoadingActivatorInView(const std::shared_ptr<ViewNode>& view,
                                           const std::optional<std::string>& title);
    static void showLoadingActivatorInView(const std::shared_ptr<ViewNode>& view);  // "common.loading"
    static void removeLoadingActivatorFromView(const std::shared_ptr<ViewNode>& view);
    static void hideLoadingActivatorFromView(const std::shared_ptr<ViewNode>& view);
    // Depth first from the view itself.
    static std::shared_ptr<ViewNode> findSubviewInView(const std::shared_ptr<ViewNode>& view,
                                                       std::string_view className);
    static void printAllSubviews(const std::shared_ptr<ViewNode>& view);
    static void showMessageBoxWithTitle(const std::string& title, const std::string& message);
    static std::shared_ptr<ViewNode> keyWindow();
    static int detectTextEncodingOfFilePath(const std::string& path);

    static bool allowNetworkDiscovery();  // "Enable Network Discovery", true when absent
    static bool isIpAddress(std::optional<std::string_view> text);
    static bool isIPhone();
    static bool isIPad();
    static int currentOrientation();  // 1 to 4; anything else counts as 1
    static Rect screenBounds();
    static bool isIOS7orLater();
    static bool isIOS8orLater();
    static bool isIOS10orLater();
    static bool supportAC3();
    static bool touchIdAvailable();
    static int maxImageSizeForDisplay();
    static std::optional<std::string> currentAppVersion();    // "CFBundleShortVersionString" of Info.plist
    static std::optional<std::string> currentBuildVersion();  // "CFBundleVersion"
    static Size scaleToTargetSize(Size target, Size original);
    static double getScaleFactor(Size a, Size b);
};

}  // namespace bh
