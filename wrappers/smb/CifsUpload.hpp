#pragma once
// One upload of the SMB wrapper through a hidden temporary name in the target's own folder
// (core/UploadTempName): the bytes go to the temporary file, the server's size of it is
// checked, then it replaces the target in one step on the server (the set-file-information
// rename with replace where the server offers the pass-through levels; else the old target is
// moved aside under another temporary name, the new file renamed into place and the old one
// removed). Until that step the target is untouched: a failure or a cancel removes the
// temporary file instead. One thread drives an upload.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rivorido {
class CifsFile;
class CifsFileOutputStream;
}  // namespace rivorido

namespace bh {

class CifsUpload {
public:
    using CifsFilePtr = std::shared_ptr<rivorido::CifsFile>;
    // The file object of an "smb://" path with the wrapper's credentials, port and DFS switch.
    using Files = std::function<CifsFilePtr(const std::string& path)>;

    enum class Road { None, RenameOpen, Aside };

    // `folderPath` ends with "/"; `name` is the target's name in it.
    CifsUpload(std::string folderPath, std::string name, Files files);
    ~CifsUpload();
    CifsUpload(const CifsUpload&) = delete;
    CifsUpload& operator=(const CifsUpload&) = delete;

    // Removes the temporary files of this target that an earlier upload left in the folder. A
    // running upload's file stays (its open refuses the removal); a folder that cannot be
    // searched is no reason to fail. Throws only when the server cannot be reached.
    void removeLeftovers();
    // Creates the temporary file and the stream that writes it.
    rivorido::CifsFileOutputStream& open();
    // None when the server's size of the temporary file is `size`, else the text of the
    // mismatch.
    std::optional<std::string> sizeMismatch(std::int64_t size);
    // Creation and modification times (ms since 1970, 0 keeps the server's) on the open file, so
    // that they travel with the rename; a creation time comes with plain archive attributes, so
    // the temporary name's hidden bit never does. A failure is ignored.
    void setTimes(std::int64_t ctime, std::int64_t mtime);
    // Replaces the target with the temporary file. A failure (thrown) leaves the target as it
    // was and the temporary file for abandon().
    void commit();
    // Closes the temporary file and removes it, best effort, on a fresh file object (so on a new
    // connection when the pool dropped a broken one). Nothing once commit() has succeeded.
    void abandon();

    const std::string& tempPath() const { return tempPath_; }
    const std::string& targetPath() const { return targetPath_; }
    Road road() const { return road_; }

private:
    void closeTemp();
    void replaceAside();

    std::string folderPath_;
    std::string name_;
    std::string tempName_;
    std::string tempPath_;
    std::string targetPath_;
    Files files_;
    CifsFilePtr temp_;
    std::unique_ptr<rivorido::CifsFileOutputStream> out_;
    Road road_ = Road::None;
    bool committed_ = false;
};

}  // namespace bh
