// Fault injection shared by the memory and file units of the kernel stand-in.
#pragma once

// The stand-in is loaded with the program, never opened later, so its per-thread state can
// take the cheap model, without a lookup call on every allocation and write.
#if defined(__GNUC__) && !defined(_WIN32)
#define OSTRAND_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
#else
#define OSTRAND_THREAD_LOCAL thread_local
#endif

// Count one allocation or reallocation attempt of this thread; true when it must fail.
bool ostiAllocationMustFail();
// Count one file write attempt of this thread; true when it must fail.
bool ostiWriteMustFail();
