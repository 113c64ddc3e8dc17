#pragma once
// A URL text that cannot be parsed.
#include "platform/cls/IOExceptions.hpp"

namespace brivex::net {

CLS_DECLARE_EXCEPTION(MalformedURLException, ::cls::io::IOException, "brivex.net.MalformedURLException");

}  // namespace brivex::net
