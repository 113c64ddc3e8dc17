#pragma once

namespace bh {

// The end of an extension's work: under the lock of the SMB connection pool, every session of
// every transport is logged off (not hard) and the pool emptied.
void closeSMBConnection();

}  // namespace bh
