#include "smb/ntlm/NtlmAuthenticator.hpp"

#include "smb/status/CifsAuthException.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace rivorido {
namespace {

struct Installed {
    std::mutex m;
    std::shared_ptr<NtlmAuthenticator> auth;
};

Installed& installed() {
    static Installed i;
    return i;
}

}  // namespace

NtlmAuthenticator::NtlmAuthenticator() = default;
NtlmAuthenticator::~NtlmAuthenticator() = default;

void NtlmAuthenticator::setDefault(std::shared_ptr<NtlmAuthenticator> a) {
    Installed& i = installed();
    std::lock_guard lk(i.m);
    if (!i.auth) i.auth = std::move(a);
}

std::shared_ptr<NtlmPasswordAuthentication> NtlmAuthenticator::requestNtlmPasswordAuthentication(
    const std::string& url, const CifsAuthException& sae) {
    std::shared_ptr<NtlmAuthenticator> a;
    {
        Installed& i = installed();
        std::lock_guard lk(i.m);
        a = i.auth;
    }
    if (!a) return nullptr;
    cls::Synchronized hold(a->monitor);
    a->url = url;
    a->sae = std::make_shared<const CifsAuthException>(sae);
    return a->getNtlmPasswordAuthentication();
}

std::shared_ptr<NtlmPasswordAuthentication> NtlmAuthenticator::getNtlmPasswordAuthentication() { return nullptr; }

void NtlmAuthenticator::reset() {
    url.reset();
    sae.reset();
}

}  // namespace rivorido
