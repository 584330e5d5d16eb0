// Per-thread countdowns that make the n-th allocation or file write fail, so that a test can
// sweep every failure point of one call while other threads run calls of their own.
#include "faults.h"

#include "ostrand_ext.h"

constinit OSTRAND_THREAD_LOCAL OstiCountdown ostiAllocations;
constinit OSTRAND_THREAD_LOCAL OstiCountdown ostiWrites;

namespace {

void Arm(OstiCountdown& countdown, int64_t n, bool fromThenOn)
{
    countdown.failAt = n > 0 ? countdown.calls + n : 0;
    countdown.fromThenOn = n > 0 && fromThenOn;
}

}  // namespace

void ostxFailAllocation(int64_t n, bool fromThenOn)
{
    Arm(ostiAllocations, n, fromThenOn);
}

void ostxFailWrite(int64_t n, bool fromThenOn)
{
    Arm(ostiWrites, n, fromThenOn);
}

void ostxClearFaults()
{
    ostiAllocations = OstiCountdown{};
    ostiWrites = OstiCountdown{};
}

int64_t ostxAllocationCalls()
{
    return ostiAllocations.calls;
}

int64_t ostxWriteCalls()
{
    return ostiWrites.calls;
}
