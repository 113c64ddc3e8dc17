#pragma once
// One listed entry: a folder search entry, a share or a server.
#include <cstdint>
#include <string>

namespace rivorido {

class FileEntry {
public:
    virtual ~FileEntry() = default;
    virtual std::string getName() const = 0;
    virtual int getType() const = 0;
    virtual int getAttributes() const = 0;
    virtual std::int64_t createTime() const = 0;
    virtual std::int64_t lastModified() const = 0;
    virtual std::int64_t length() const = 0;
};

}  // namespace rivorido
