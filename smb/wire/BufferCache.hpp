#pragma once
// Process-wide pool of the 65535-byte buffers in which transactions stage their parameters and
// data. A buffer is moved out to one exchange and moved back when it ends, so no two exchanges
// ever hold the same one; a reused buffer keeps the bytes of its last use.
#include <cstdint>
#include <vector>

namespace rivorido {

class CifsCmdTransaction;
class CifsCmdTransactionResponse;

class BufferCache {
public:
    using Buffer = std::vector<std::uint8_t>;

    static constexpr int TRANSACTION_BUF_SIZE = 0xFFFF;

    // "rivorido.smb.maxBuffers", read once; a negative value counts as 0.
    static int MAX_BUFFERS();

    // A pooled buffer when one is free, else a new zero-filled one.
    static Buffer getBuffer();
    // The request's buffer, then the response's, under one hold of the lock.
    static void getBuffers(CifsCmdTransaction& request, CifsCmdTransactionResponse& response);
    // Keeps the buffer when the pool has room; anything that is not a transaction buffer, or
    // a buffer beyond the pool's size, is dropped.
    static void releaseBuffer(Buffer&& buf);
    // Buffers waiting in the pool.
    static int freeBuffers();
};

}  // namespace rivorido
