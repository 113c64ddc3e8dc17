#pragma once
// Hook for signing or sealing PDUs; none is installed by default.
namespace rivorido::rpc {

class NdrBuffer;

class DcerpcSecurityProvider {
public:
    virtual ~DcerpcSecurityProvider() = default;
    // Both may throw DcerpcException.
    virtual void wrap(NdrBuffer& outgoing) = 0;
    virtual void unwrap(NdrBuffer& incoming) = 0;
};

}  // namespace rivorido::rpc
