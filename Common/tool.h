// What the project's own tools ask of the reader beyond the three exports, and what they learn
// from a parse. The exports never pass options and never ask for a report, so the host sees
// exactly the behaviour of fltInfo and fltLoad.
#pragma once

#include <cstdint>

#include "host/filter.h"

// Zero in every field reads as the exports read.
struct ReaderOptions {
    // 1: every stroke's pen is its aperture's true width in drawing units, without the step to
    // whole points, and the drawing scale starts high enough for whole units to be fine; filled
    // shapes carry no outline pen. Everything else is read as the exports read it.
    int32_t exactPens;
};

struct ReaderReport {
    int32_t result;             // the parse's result
    int32_t millimetres;        // 1 when the file's units are millimetres, 0 for inches
    double drawingScale;        // drawing units per file unit at the end of the parse
    int32_t xIntegerDigits, xDecimalDigits;
    int32_t yIntegerDigits, yDecimalDigits;
    int32_t apertureCount;      // aperture definitions stored
    int32_t macroCount;         // macro definitions stored
    int32_t imagePolarity;      // as the reader's state holds it
};

// fltLoad with the tools' options; `options` and `report` may each be null. The report is
// filled whenever the parse ran, whatever its result.
int32_t ToolLoad(LoadRequest* request, const ReaderOptions* options, ReaderReport* report);

// fltInfo with the tools' options and report, as ToolLoad.
int32_t ToolInfo(InfoRequest* request, const ReaderOptions* options, ReaderReport* report);

// Fills `report` from a context whose parse has just ended with `result` (parser unit).
struct ReaderContext;
void FillReaderReport(const ReaderContext* context, int32_t result, ReaderReport* report);
