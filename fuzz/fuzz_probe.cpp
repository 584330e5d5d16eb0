// Probe of arbitrary input.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::WriteInput(data, size);
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    if (handle == -1) return 0;
    FileInfo info = {};
    Resolution resolution = {0, 96, 96};
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = &info;
    request.resolution = &resolution;
    request.width = 64;
    request.height = 64;
    fuzz::CheckResult("fltInfo", fltInfo(&request));
    ostFileClose(handle);
    fuzz::CheckNoBlockLeft("fltInfo");
    return 0;
}
