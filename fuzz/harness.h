// Shared by the fuzz targets: the input as a file the filter can open, and the leak check that
// every call of an export must pass.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/tool.h"
#include "host/filter.h"
#include "ostrand/ostrand_ext.h"

namespace fuzz {

// The scratch files of this process: the same names for every input, removed when the process
// ends normally (a crash leaves them behind beside the crashing input).
inline std::string& ScratchBase() {
    static std::string base =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/gbrfuzz-" + std::to_string(getpid());
    return base;
}

inline void RemoveScratchFiles() {
    for (const char* suffix : {".gbr", ".out.gbr"}) std::remove((ScratchBase() + suffix).c_str());
}

// One scratch file per process and suffix, rewritten for every input; in memory where the system
// has a memory file system.
inline const std::string& ScratchPath(const char* suffix) {
    // The name is made before the clean-up is registered, so that it is destroyed after it.
    static const bool cleaned = (ScratchBase(), std::atexit(RemoveScratchFiles) == 0);
    (void)cleaned;
    static std::string path;
    path = ScratchBase() + suffix;
    return path;
}

inline std::string WriteInput(const uint8_t* data, size_t size) {
    std::string path = ScratchPath(".gbr");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

// Loads of the targets stop at this many objects. The exports' own limit lets a few hundred
// bytes make twenty million objects, which under the sanitizers takes more time and memory than
// a fuzzing run gives one input; the rule is the same at any limit, and a smaller one lets the
// fuzzer look past the inputs that reach it.
constexpr int64_t kMaxObjects = 200000;

// fltLoad with the targets' limit of objects.
inline int32_t Load(LoadRequest* request, ReaderReport* report = nullptr) {
    ReaderOptions options = {};
    options.maxObjects = kMaxObjects;
    return ToolLoad(request, &options, report);
}

inline void CheckNoBlockLeft(const char* what) {
    if (ostxOutstandingBlocks() != 0 || ostxOpenFiles() != 0) {
        std::fprintf(stderr, "%s left %lld blocks and %d files\n", what, (long long)ostxOutstandingBlocks(),
                     ostxOpenFiles());
        std::abort();
    }
}

inline bool IsKnownResult(int32_t result) {
    return result == 1 || result == 0 || result == -1 || result == -9 || result == -14;
}

inline void CheckResult(const char* what, int32_t result) {
    if (!IsKnownResult(result)) {
        std::fprintf(stderr, "%s returned %d\n", what, result);
        std::abort();
    }
}

}  // namespace fuzz
