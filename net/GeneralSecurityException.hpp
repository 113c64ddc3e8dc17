#pragma once
// The security failure family. Texts are "brivex.security.<Name>[: message]".
#include "platform/cls/Exceptions.hpp"

namespace brivex::security {

CLS_DECLARE_EXCEPTION(GeneralSecurityException, ::cls::Exception, "brivex.security.GeneralSecurityException");
CLS_DECLARE_EXCEPTION(NoSuchAlgorithmException, GeneralSecurityException, "brivex.security.NoSuchAlgorithmException");
CLS_DECLARE_EXCEPTION(DigestException, GeneralSecurityException, "brivex.security.DigestException");
CLS_DECLARE_EXCEPTION(KeyException, GeneralSecurityException, "brivex.security.KeyException");
CLS_DECLARE_EXCEPTION(InvalidKeyException, KeyException, "brivex.security.InvalidKeyException");

// An argument failure that carries a message at most (no cause).
class InvalidParameterException : public ::cls::IllegalArgumentException {
public:
    InvalidParameterException() noexcept {}
    explicit InvalidParameterException(std::string message) : ::cls::IllegalArgumentException(std::move(message)) {}
    explicit InvalidParameterException(const char* message) : ::cls::IllegalArgumentException(message) {}
    CLS_THROWABLE_BODY(InvalidParameterException, "brivex.security.InvalidParameterException")
};

}  // namespace brivex::security
