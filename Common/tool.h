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
    // Where the parse ended: the count of characters left in the input (the character at which
    // the reader stopped is at byte size - charactersLeft - 1; 0 or less: the whole file was read).
    int32_t charactersLeft;
    // Macro apertures whose values stopped at text that is no value, so that the primitives from
    // there on draw nothing; for the first of them, where its selection was read (as
    // charactersLeft), the character at which its values stopped, and the macro's name (cut).
    int32_t macroFaults;
    int32_t firstMacroFaultLeft;
    char firstMacroFaultChar;
    char firstMacroFaultName[31];
};

// fltLoad with the tools' options; `options` and `report` may each be null. The report is
// filled whenever the parse ran, whatever its result.
int32_t ToolLoad(LoadRequest* request, const ReaderOptions* options, ReaderReport* report);

// fltInfo with the tools' options and report, as ToolLoad.
int32_t ToolInfo(InfoRequest* request, const ReaderOptions* options, ReaderReport* report);

// Fills `report` from a context whose parse has just ended with `result` (parser unit); the
// warnings noted during the parse stay.
struct ReaderContext;
struct ApertureMacro;
void FillReaderReport(const ReaderContext* context, int32_t result, ReaderReport* report);

// Notes in the context's report, when there is one, that the values of `macro` stopped at its
// read position (parser unit).
void NoteMacroFault(ReaderContext* context, const ApertureMacro* macro);
