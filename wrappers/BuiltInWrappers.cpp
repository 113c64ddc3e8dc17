#include "core/WrapperFactory.hpp"
#include "wrappers/cloud/CloudWrapperSupport.hpp"
#include "wrappers/ftp/FtpWrapper.hpp"
#include "wrappers/webdav/WebDavWrapper.hpp"

namespace bh {

// Registration is explicit: a static initialiser in a static library is dropped by the linker
// when nothing else references its object file. A wrapper already registered (a test's fake)
// is kept.
void registerBuiltInWrappers() {
    FtpWrapper::registerWrapper();
    WebDavWrapper::registerWithFactory();
    cloud::registerCloudWrappers();
}

}  // namespace bh
