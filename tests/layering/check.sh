#!/usr/bin/env bash
# Includes may only point down the layers: framework -> platform base; core -> no ui/extensions.
set -u
cd "$1" || exit 2
bad=0
check() { # dirs, forbidden include prefix regex
  local dirs=$1 re=$2 hits
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($re)" $dirs 2>/dev/null)
  if [ -n "$hits" ]; then echo "layering violation:"; echo "$hits"; bad=1; fi
}
fw=$(ls -d net netbios smb rpc 2>/dev/null | tr '\n' ' ')
[ -n "$fw" ] && check "$fw" 'core/|wrappers/|ui/|extensions/|platform/foundation/|platform/device/|platform/kit/|platform/ext/'
check "platform/cls platform/dispatch platform/log" 'core/|wrappers/|ui/|extensions/|net/|netbios/|smb/|rpc/|platform/foundation/'
# The platform stand-ins and the front end know nothing of the product; kit needs only the base.
check "platform/kit platform/ext platform/fs frontend" 'core/|wrappers/|ui/|extensions/|net/|netbios/|smb/|rpc/'
check "platform/kit" 'platform/foundation/|platform/device/|platform/ext/|platform/fs/|frontend/'
[ -d ui ] && check "ui" 'extensions/'
core=$(ls -d core wrappers 2>/dev/null | tr '\n' ' ')
[ -n "$core" ] && check "$core" 'ui/|extensions/'
# The file provider is built without the pickers.
[ -d extensions/provider ] && check "extensions/provider" 'ui/|extensions/picker/|extensions/action/'
exit $bad
