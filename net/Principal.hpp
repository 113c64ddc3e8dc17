#pragma once
// Identity and key interfaces of the security layer.
#include <cstdint>
#include <string>
#include <vector>

namespace brivex::security {

// A named party (user credentials implement it).
class Principal {
public:
    virtual ~Principal() = default;
    virtual std::string getName() const = 0;
    virtual bool equals(const Principal& other) const = 0;
    virtual int hashCode() const = 0;
    virtual std::string toString() const = 0;
};

class Key {
public:
    virtual ~Key() = default;
    virtual std::string getAlgorithm() const = 0;
    virtual std::string getFormat() const = 0;
    virtual std::vector<std::uint8_t> getEncoded() const = 0;
};

}  // namespace brivex::security
