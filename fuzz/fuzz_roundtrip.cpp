// Load, save, and load the saved file again: whatever loads must save, and the saved file must
// load with a result of its own. (A drawing whose shapes were all degenerate loads with 1 and no
// object; its saved file then rightly draws nothing.)
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input = fuzz::WriteInput(data, size);
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest load = {};
    load.fileName = input.c_str();
    load.drawing = &drawing;
    load.loadMode = 1;
    int32_t loaded = fuzz::Load(&load);
    fuzz::CheckResult("fltLoad", loaded);
    if (loaded == 1) {
        std::string output = fuzz::ScratchPath(".out.gbr");
        SaveRequest save = {};
        save.fileName = output.c_str();
        save.formatField = 1;
        save.drawing = &drawing;
        if (fltSave(&save) != 1) std::abort();
        fuzz::CheckNoBlockLeft("fltSave");
        PelDrawing again = {};
        pelInitDrawing(&again);
        load.fileName = output.c_str();
        load.drawing = &again;
        ReaderReport report = {};
        int32_t reloaded = fuzz::Load(&load, &report);
        // The saved file may ask more work than the file read (rectangles are saved as regions),
        // so it may meet the targets' limit where the first load did not.
        bool overLimit = reloaded == -1 && report.workExceeded == 1;
        if (reloaded != 1 && reloaded != 0 && !overLimit) std::abort();
        pelFreeDrawing(&again);
    }
    pelFreeDrawing(&drawing);
    fuzz::CheckNoBlockLeft("round trip");
    return 0;
}
