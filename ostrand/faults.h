// Fault injection shared by the memory and file units of the kernel stand-in.
#pragma once

#include <cstdint>

// The stand-in is loaded with the program, never opened later, so its per-thread state can
// take the cheap model, without a lookup call on every allocation and write.
#if defined(__GNUC__) && !defined(_WIN32)
#define OSTRAND_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
#else
#define OSTRAND_THREAD_LOCAL thread_local
#endif

// Counts the calls of one kind on one thread; the call numbered failAt fails (0: none does),
// and with fromThenOn every later one too.
struct OstiCountdown {
    int64_t calls = 0;
    int64_t failAt = 0;
    bool fromThenOn = false;
};

// Constant-initialised, so that other units reach them directly and not through a function
// that would first see to their initialisation.
extern constinit OSTRAND_THREAD_LOCAL OstiCountdown ostiAllocations;
extern constinit OSTRAND_THREAD_LOCAL OstiCountdown ostiWrites;

// Every allocation and write asks, so an unarmed countdown costs one count and one test.
inline bool ostiCountCall(OstiCountdown& countdown)
{
    countdown.calls++;
    if (countdown.failAt == 0) {
        return false;
    }
    return countdown.calls == countdown.failAt || (countdown.fromThenOn && countdown.calls > countdown.failAt);
}

// Count one allocation or reallocation attempt of this thread; true when it must fail.
inline bool ostiAllocationMustFail() { return ostiCountCall(ostiAllocations); }
// Count one file write attempt of this thread; true when it must fail.
inline bool ostiWriteMustFail() { return ostiCountCall(ostiWrites); }
