// Per-thread countdowns that make the n-th allocation or file write fail, so that a test can
// sweep every failure point of one call while other threads run calls of their own.
#include "faults.h"

#include "ostrand_ext.h"

namespace {

struct Countdown {
    int64_t calls = 0;
    int64_t failAt = 0;  // 0: off; otherwise the call number that fails
    bool fromThenOn = false;
};

OSTRAND_THREAD_LOCAL Countdown allocations;
OSTRAND_THREAD_LOCAL Countdown writes;

void Arm(Countdown& countdown, int64_t n, bool fromThenOn)
{
    countdown.failAt = n > 0 ? countdown.calls + n : 0;
    countdown.fromThenOn = n > 0 && fromThenOn;
}

bool CountCall(Countdown& countdown)
{
    countdown.calls++;
    if (countdown.failAt == 0) {
        return false;
    }
    return countdown.calls == countdown.failAt || (countdown.fromThenOn && countdown.calls > countdown.failAt);
}

}  // namespace

bool ostiAllocationMustFail()
{
    return CountCall(allocations);
}

bool ostiWriteMustFail()
{
    return CountCall(writes);
}

void ostxFailAllocation(int64_t n, bool fromThenOn)
{
    Arm(allocations, n, fromThenOn);
}

void ostxFailWrite(int64_t n, bool fromThenOn)
{
    Arm(writes, n, fromThenOn);
}

void ostxClearFaults()
{
    allocations = Countdown{};
    writes = Countdown{};
}

int64_t ostxAllocationCalls()
{
    return allocations.calls;
}

int64_t ostxWriteCalls()
{
    return writes.calls;
}
