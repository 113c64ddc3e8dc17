#pragma once
// Base of everything that marshals itself in NDR, and the boxed integers.
#include <cstdint>

namespace rivorido::rpc {

class NdrBuffer;

class NdrObject {
public:
    virtual ~NdrObject() = default;
    // Both may throw NdrException.
    virtual void encode(NdrBuffer& dst) = 0;
    virtual void decode(NdrBuffer& src) = 0;

protected:
    NdrObject() = default;
    NdrObject(const NdrObject&) = default;
    NdrObject& operator=(const NdrObject&) = default;
};

// Keeps the low 8 bits of the value it is made from.
class NdrSmall : public NdrObject {
public:
    explicit NdrSmall(int v = 0) : value(v & 0xFF) {}
    void encode(NdrBuffer& dst) override;
    void decode(NdrBuffer& src) override;
    int value;
};

// Keeps the low 16 bits of the value it is made from.
class NdrShort : public NdrObject {
public:
    explicit NdrShort(int v = 0) : value(v & 0xFFFF) {}
    void encode(NdrBuffer& dst) override;
    void decode(NdrBuffer& src) override;
    int value;
};

class NdrLong : public NdrObject {
public:
    explicit NdrLong(std::int32_t v = 0) : value(v) {}
    void encode(NdrBuffer& dst) override;
    void decode(NdrBuffer& src) override;
    std::int32_t value;
};

class NdrHyper : public NdrObject {
public:
    explicit NdrHyper(std::int64_t v = 0) : value(v) {}
    void encode(NdrBuffer& dst) override;
    void decode(NdrBuffer& src) override;
    std::int64_t value;
};

}  // namespace rivorido::rpc
