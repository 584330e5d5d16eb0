// How many threads a piece of work may run on at once, for the library's own threads (the
// extent, the tiles of pelPaint) and for the tools, and the count of helpers started.
#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include "pellumin_ext.h"

namespace {

// The processors this process may run on: its affinity mask, as nproc counts it, so that a
// process confined to three cores by taskset or a container starts three threads, not one per
// core of the machine. What the system does not say falls back to the processor count.
int32_t UsableProcessors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int32_t count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    unsigned processors = std::thread::hardware_concurrency();
    return processors > 0 ? (int32_t)processors : 1;
}

// GBR_JOBS as a positive whole number, or 0 when it is unset or anything else.
int32_t JobsBound() {
    const char* text = std::getenv("GBR_JOBS");
    if (!text || !*text) return 0;
    errno = 0;
    char* end = nullptr;
    long jobs = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || jobs <= 0) return 0;
    return jobs > 4096 ? 4096 : (int32_t)jobs;
}

std::atomic<int32_t> gLimit{0};
std::atomic<int32_t> gHelpers{0};  // helpers taken and not given back, the whole process over

}  // namespace

int32_t pelxWorkers() {
    int32_t workers = UsableProcessors();
    for (int32_t bound : {JobsBound(), gLimit.load()}) {
        if (bound > 0 && bound < workers) workers = bound;
    }
    return workers;
}

void pelxLimitWorkers(int32_t limit) { gLimit = limit > 0 ? limit : 0; }

int32_t pelxTakeHelpers(int32_t wanted) {
    if (wanted <= 0) return 0;
    const int32_t room = pelxWorkers() - 1;
    int32_t taken = gHelpers.load();
    for (;;) {
        int32_t granted = std::min(wanted, room - taken);
        if (granted <= 0) return 0;
        if (gHelpers.compare_exchange_weak(taken, taken + granted)) return granted;
    }
}

void pelxGiveBackHelpers(int32_t count) {
    if (count > 0) gHelpers -= count;
}
