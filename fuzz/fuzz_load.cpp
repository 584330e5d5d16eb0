// Vector-mode load of arbitrary input.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::WriteInput(data, size);
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &drawing;
    request.loadMode = 1;
    fuzz::CheckResult("fltLoad", fuzz::Load(&request));
    pelFreeDrawing(&drawing);
    fuzz::CheckNoBlockLeft("fltLoad");
    return 0;
}
