#pragma once
// The listing filters: by name (with the folder listed), by file (with its listed attributes),
// and the DOS one, which also hands its wildcard and attributes to the server's search.
#include <optional>
#include <string>

namespace rivorido {

class CifsFile;

class CifsFilenameFilter {
public:
    virtual ~CifsFilenameFilter() = default;
    virtual bool accept(CifsFile& dir, const std::string& name) = 0;
};

class CifsFileFilter {
public:
    virtual ~CifsFileFilter() = default;
    virtual bool accept(CifsFile& file) = 0;
};

class DosFileFilter : public CifsFileFilter {
public:
    DosFileFilter(std::optional<std::string> wildcard, int attributes)
        : wildcard(std::move(wildcard)), attributes(attributes) {}
    // True when the file's attributes share a bit with `attributes`.
    bool accept(CifsFile& file) override;

    std::optional<std::string> wildcard;
    int attributes;
};

}  // namespace rivorido
