// Bitmap-mode load of arbitrary input at a small size.
#include "fuzz/harness.h"

namespace {

int32_t HOSTCALL CountRow(int32_t, OstBitmap*, uint8_t*, int32_t, int32_t, int32_t, void* user) {
    ++*static_cast<int32_t*>(user);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::WriteInput(data, size);
    OstBitmap host = {};
    Resolution resolution = {0, 96, 96};
    int32_t rows = 0;
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.hostBitmap = &host;
    request.rowCallback = CountRow;
    request.userData = &rows;
    request.width = 24;
    request.height = 16;
    request.loadMode = 0;
    request.resolution = &resolution;
    int32_t result = fuzz::Load(&request);
    fuzz::CheckResult("fltLoad bitmap", result);
    if (result == 1 && rows != 16) std::abort();
    fuzz::CheckNoBlockLeft("fltLoad bitmap");
    return 0;
}
