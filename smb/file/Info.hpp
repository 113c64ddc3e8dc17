#pragma once
// What a path query answers (attributes, two times, size), and what a file-system query
// answers (capacity and free space of a share).
#include <cstdint>

namespace rivorido {

class Info {
public:
    virtual ~Info() = default;
    virtual int getAttributes() const = 0;
    virtual std::int64_t getCreateTime() const = 0;
    virtual std::int64_t getLastWriteTime() const = 0;
    virtual std::int64_t getSize() const = 0;
};

class AllocInfo {
public:
    virtual ~AllocInfo() = default;
    virtual std::int64_t getCapacity() const = 0;
    virtual std::int64_t getFree() const = 0;
};

}  // namespace rivorido
