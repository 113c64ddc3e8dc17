#pragma once
// The hidden name an upload is written under before it replaces its target in one step, shared
// by every wrapper that uploads to a server folder: ".<name>.<8 hex digits>.part", in the
// target's own folder (so the final rename never crosses a file system on the server).
#include <string>
#include <string_view>

namespace bh::UploadTempName {

// A new temporary name for an upload of `name` (the last path component).
std::string make(std::string_view name);

// Whether `name` has the form of a temporary upload name; listings skip such names.
bool isTemporary(std::string_view name);

}  // namespace bh::UploadTempName
