// Extras of the kernel stand-in that the real library does not have: what tests and the sibling
// vector library need to look inside it. The filter never includes this header. Plain C++
// functions, exported like the library's own (HOST_EXPORT comes with ostrand.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../host/ostrand.h"

struct OstBlockInfo {
    std::u16string module;
    int32_t line;
    int64_t size;
};

// Number of blocks allocated and not yet released (by any thread), and their tags in the order
// they were allocated or last reallocated.
HOST_EXPORT int64_t ostxOutstandingBlocks();
HOST_EXPORT std::vector<OstBlockInfo> ostxListBlocks();

// Fault injection. The n-th allocation or reallocation from now on (1 = the next one) fails;
// with `fromThenOn` every later one fails too. n <= 0 switches injection off.
// Counters are per thread, so tests that run in parallel do not disturb each other.
HOST_EXPORT void ostxFailAllocation(int64_t n, bool fromThenOn);
// The n-th file write from now on returns -1 (and every later one with `fromThenOn`).
HOST_EXPORT void ostxFailWrite(int64_t n, bool fromThenOn);
// Switches every injection of this thread off.
HOST_EXPORT void ostxClearFaults();
// Counts of this thread since the last ostxClearFaults: allocations and reallocations tried, writes tried.
HOST_EXPORT int64_t ostxAllocationCalls();
HOST_EXPORT int64_t ostxWriteCalls();

// Number of file handles open now.
HOST_EXPORT int32_t ostxOpenFiles();

// The bitmap a drawing surface paints on (for the vector library's painter).
HOST_EXPORT OstBitmap* ostxSurfaceBitmap(OstDc surface);
