#pragma once
#include <optional>
#include <string>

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
};

}  // namespace bh
