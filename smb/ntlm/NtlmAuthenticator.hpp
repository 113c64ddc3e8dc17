#pragma once
// Process-wide hook through which the file layer can ask for new credentials after an
// authentication failure. An application installs a subclass with setDefault; with none
// installed every request answers with no credentials.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cls/Monitor.hpp"

namespace rivorido {

class CifsAuthException;
class NtlmPasswordAuthentication;

class NtlmAuthenticator {
public:
    virtual ~NtlmAuthenticator();
    NtlmAuthenticator(const NtlmAuthenticator&) = delete;
    NtlmAuthenticator& operator=(const NtlmAuthenticator&) = delete;

    // Installs `a` when none is installed yet; a later call changes nothing.
    static void setDefault(std::shared_ptr<NtlmAuthenticator> a);

    // No authenticator installed: none. Otherwise, holding that authenticator's monitor, keeps
    // url and sae in it for the call and returns its getNtlmPasswordAuthentication().
    static std::shared_ptr<NtlmPasswordAuthentication> requestNtlmPasswordAuthentication(const std::string& url,
                                                                                         const CifsAuthException& sae);

protected:
    NtlmAuthenticator();

    // What a subclass overrides; none here.
    virtual std::shared_ptr<NtlmPasswordAuthentication> getNtlmPasswordAuthentication();

    // For use inside getNtlmPasswordAuthentication: the pending request.
    const std::optional<std::string>& getRequestingURL() const noexcept { return url; }
    const std::shared_ptr<const CifsAuthException>& getRequestingException() const noexcept { return sae; }
    // Forgets the pending request.
    void reset();

private:
    cls::Monitor monitor;
    std::optional<std::string> url;
    std::shared_ptr<const CifsAuthException> sae;
};

}  // namespace rivorido
