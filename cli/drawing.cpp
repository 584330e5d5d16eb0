#include "cli/drawing.h"

#include <CLI/CLI.hpp>

namespace {

// --max-objects of the command being run; 0: the filter's own limit.
int64_t maxObjects = 0;

}  // namespace

void AddMaxObjectsOption(CLI::App* command) {
    command->add_option_function<int64_t>(
               "--max-objects", [](const int64_t& n) { maxObjects = n; },
               "The most work one load may do, in objects: copies of repeats and blocks and the shapes "
               "blocks keep included, lines and arcs a little more than an object, a layer 16, a polygon one "
               "more for every three points (default: the filter's limit, far above any real board)")
        ->check(CLI::PositiveNumber);
}

int64_t MaxObjects() { return maxObjects; }

int32_t LoadVector(OwnedDrawing& owned, const std::string& path, const ReaderOptions* options, ReaderReport* report) {
    // The reader fills the report only once a parse has run.
    if (report != nullptr) *report = ReaderReport{};
    if (owned.initResult != 1) return owned.initResult;
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &owned.drawing;
    request.loadMode = 1;
    ReaderOptions bounded = options != nullptr ? *options : ReaderOptions{};
    bounded.maxObjects = maxObjects;
    return ToolLoad(&request, &bounded, report);
}
