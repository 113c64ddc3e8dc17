#include "core/WrapperFactory.hpp"
#include "wrappers/ftp/FtpWrapper.hpp"

namespace bh {

void registerBuiltInWrappers() { FtpWrapper::registerWrapper(); }

}  // namespace bh
