// A program built against the installed package: it probes a Gerber file through the filter's
// export and prints 1 when the file is RS-274X.
#include <cstdio>

#include "host/filter.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int32_t handle = ostFileOpen(argv[1], kOstOpenRead, kOstPermRead);
    if (handle == -1) return 1;
    FileInfo info = {};
    Resolution resolution = {0, 96, 96};
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = &info;
    request.resolution = &resolution;
    int32_t result = fltInfo(&request);
    ostFileClose(handle);
    std::printf("%d\n", (int)result);
    return result == 1 ? 0 : 1;
}
