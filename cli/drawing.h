// Drawings that a command loads for itself.
#pragma once

#include <cstdint>
#include <string>

#include "Common/tool.h"
#include "host/filter.h"

// A drawing owned by one command: initialised on construction, released on every way out.
struct OwnedDrawing {
    PelDrawing drawing = {};
    int32_t initResult = pelInitDrawing(&drawing);
    OwnedDrawing() = default;
    OwnedDrawing(const OwnedDrawing&) = delete;
    OwnedDrawing& operator=(const OwnedDrawing&) = delete;
    ~OwnedDrawing() { pelFreeDrawing(&drawing); }
};

namespace CLI {
class App;
}

// --max-objects N on a command that loads files: every load of the command may make at most N
// objects (WorkBudget); MaxObjects gives N, or 0 when the option was not given.
void AddMaxObjectsOption(CLI::App* command);
int64_t MaxObjects();

// A vector-mode load into `owned`, which must be new and empty; returns the result code. Without
// options it reads exactly as fltLoad does, with the limit of --max-objects; `report` (may be null) learns what the parse found, and is
// all zero when no parse ran.
int32_t LoadVector(OwnedDrawing& owned, const std::string& path, const ReaderOptions* options = nullptr,
                   ReaderReport* report = nullptr);
