#include "core/WrapperFactory.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "wrappers/cloud/CloudWrapperSupport.hpp"
#include "wrappers/cloud/box/BoxWrapper.hpp"
#include "wrappers/cloud/dropbox/DropboxWrapper.hpp"
#include "wrappers/cloud/gdrive/GoogleDocsWrapper.hpp"
#include "wrappers/cloud/onedrive/SkydriveWrapper.hpp"

namespace bh::cloud {

void registerCloudWrappers() {
    static platform::dispatch::OnceFlag once;
    platform::dispatch::once(once, [] {
        WrapperFactory::registerWrapperIfAbsent(1, [](const std::shared_ptr<ServerInfo>& info) {
            return std::make_shared<DropboxWrapper>(info);
        });
        WrapperFactory::registerWrapperIfAbsent(2, [](const std::shared_ptr<ServerInfo>& info) {
            return std::make_shared<GoogleDocsWrapper>(info);
        });
        WrapperFactory::registerWrapperIfAbsent(4, [](const std::shared_ptr<ServerInfo>& info) {
            return std::make_shared<SkydriveWrapper>(info);
        });
        WrapperFactory::registerWrapperIfAbsent(5, [](const std::shared_ptr<ServerInfo>& info) {
            return std::make_shared<BoxWrapper>(info);
        });
    });
}

}  // namespace bh::cloud
