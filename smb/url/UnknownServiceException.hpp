#pragma once
// A connection class that offers no stream of the asked kind.
#include "platform/cls/IOExceptions.hpp"

namespace brivex::net {

CLS_DECLARE_EXCEPTION(UnknownServiceException, ::cls::io::IOException, "brivex.net.UnknownServiceException");

}  // namespace brivex::net
