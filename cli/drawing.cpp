#include "cli/drawing.h"

int32_t LoadVector(OwnedDrawing& owned, const std::string& path, const ReaderOptions* options, ReaderReport* report) {
    // The reader fills the report only once a parse has run.
    if (report != nullptr) *report = ReaderReport{};
    if (owned.initResult != 1) return owned.initResult;
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &owned.drawing;
    request.loadMode = 1;
    return ToolLoad(&request, options, report);
}
